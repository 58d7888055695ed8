// A long link on loopback: a TCP relay that forwards each connection it accepts to a
// target and holds every byte, in each direction, for a fixed time before passing it
// on. A round trip through it costs twice that time. For the long-link benchmark.
//
// Each direction keeps what it read in a queue of chunks stamped with the time they
// may leave; order is kept because chunks only leave from the front. An end of stream
// (a half-close) travels the same way: the relay shuts the other side's sending half
// once everything read before it has left. A reset or error on either side closes
// both at once.
//
// The relay ends TCP on both sides, so neither peer's TCP sees the delay. To keep a
// bulk stream from running ahead as no long link would let it, each direction counts
// bytes as in flight from the moment they are read until one delay after they were
// passed on (when the far end's acknowledgement would have come back), and reads no
// more while a window's worth is in flight. That bounds the memory too: a direction
// never holds more than its window.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "Usage: delay_relay --target HOST:PORT --delay-ms N [options]\n"
    "\n"
    "Listens on 127.0.0.1 (or --bind's loopback address) and forwards each connection\n"
    "to HOST:PORT, holding the bytes of each direction for N ms (one way; a round trip\n"
    "through the relay costs 2 x N).\n"
    "Order, half-closes and closes are passed on, delayed like the data.\n"
    "\n"
    "Options:\n"
    "  --listen PORT       port to listen on (default 0: any free port)\n"
    "  --bind ADDR         a 127.x.x.x address to listen on (default 127.0.0.1)\n"
    "  --target HOST:PORT  where to forward to (required)\n"
    "  --delay-ms N        one-way delay in ms, 0 to 60000 (required)\n"
    "  --window BYTES      most bytes in flight per direction: read and not yet\n"
    "                      acknowledged, as a TCP window over the long link would allow\n"
    "                      (default 4194304; also the most memory a direction holds)\n"
    "  -h, --help          show this text\n"
    "\n"
    "The first line on stdout is \"listening on ADDR:PORT\"; after it one line per\n"
    "connection that ended, with the bytes passed each way. SIGINT or SIGTERM stop it.\n";

constexpr size_t kReadMax = 64 * 1024;

struct Chunk {
  Clock::time_point due;
  std::vector<uint8_t> bytes;  // empty with `end`: the end of the stream
  size_t sent = 0;
  bool end = false;
};

// One direction of a connection.
struct Flow {
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  // Bytes passed on, with the time their acknowledgement would be back.
  std::deque<std::pair<Clock::time_point, size_t>> acks;
  size_t inFlight = 0;
  bool readEnded = false;  // end of stream or error read from `from`
  bool finished = false;   // the end passed on: `to`'s sending half shut
  bool blocked = false;    // `to` could not take all that was due
  uint64_t passed = 0;
};

struct Link;
struct Endpoint {
  Link* link = nullptr;  // none: the listening socket or the timer
  int fd = -1;
  uint32_t mask = 0;
  bool registered = false;
};

struct Link {
  Endpoint client;
  Endpoint server;
  bool connecting = true;
  bool dead = false;
  Flow up;    // client -> server
  Flow down;  // server -> client
};

struct Options {
  uint16_t listenPort = 0;
  in_addr bindAddress{htonl(INADDR_LOOPBACK)};
  std::string bindText = "127.0.0.1";
  std::string targetHost;
  std::string targetPort;
  long delayMs = -1;
  size_t window = 4u << 20;
};

int epollFd = -1;
Options opts;
sockaddr_storage target{};
socklen_t targetLen = 0;

bool Number(const std::string& text, long& out, long min, long max) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && p == end && out >= min && out <= max;
}

void SetInterest(Endpoint& e, uint32_t mask) {
  if (e.fd < 0) return;
  if (mask == 0) {
    // Not merely an empty mask: a hung-up socket reports itself whatever the mask, and
    // would wake the loop over and over while its direction waits for its window.
    if (e.registered) epoll_ctl(epollFd, EPOLL_CTL_DEL, e.fd, nullptr);
    e.registered = false;
    e.mask = 0;
    return;
  }
  if (e.registered && e.mask == mask) return;
  epoll_event ev{};
  ev.events = mask;
  ev.data.ptr = &e;
  epoll_ctl(epollFd, e.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.fd, &ev);
  e.registered = true;
  e.mask = mask;
}

void Kill(Link& l) {
  if (l.dead) return;
  l.dead = true;
  for (Endpoint* e : {&l.client, &l.server}) {
    if (e->fd < 0) continue;
    SetInterest(*e, 0);
    ::close(e->fd);
    e->fd = -1;
  }
  std::printf("closed: %llu bytes up, %llu bytes down\n", static_cast<unsigned long long>(l.up.passed),
              static_cast<unsigned long long>(l.down.passed));
  std::fflush(stdout);
}

// Reads what `f.from` has, as far as the window allows.
void ReadInto(Link& l, Flow& f, Clock::time_point now) {
  if (f.readEnded) return;
  const auto delay = std::chrono::milliseconds(opts.delayMs);
  while (f.inFlight < opts.window) {
    const size_t room = std::min(kReadMax, opts.window - f.inFlight);
    static uint8_t buffer[kReadMax];
    const ssize_t n = ::recv(f.from, buffer, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno != ECONNRESET) {
      Kill(l);
      return;
    }
    if (n <= 0) {
      // An end of stream, or a reset after which nothing more comes: what was read
      // still goes on, then the end.
      f.readEnded = true;
      Chunk c;
      c.due = now + delay;
      c.end = true;
      f.queue.push_back(std::move(c));
      return;
    }
    Chunk c;
    c.due = now + delay;
    // Sized to what came: a queue of small messages must not hold a read buffer each.
    c.bytes.assign(buffer, buffer + n);
    f.inFlight += c.bytes.size();
    f.queue.push_back(std::move(c));
    if (static_cast<size_t>(n) < room) return;  // drained for now
  }
}

// Passes on the chunks that are due; returns false when the link broke.
bool PassOn(Flow& f, Clock::time_point now) {
  f.blocked = false;
  const auto delay = std::chrono::milliseconds(opts.delayMs);
  while (!f.acks.empty() && f.acks.front().first <= now) {
    f.inFlight -= f.acks.front().second;
    f.acks.pop_front();
  }
  while (!f.queue.empty() && f.queue.front().due <= now) {
    Chunk& c = f.queue.front();
    if (c.end) {
      ::shutdown(f.to, SHUT_WR);
      f.finished = true;
      f.queue.pop_front();
      continue;
    }
    const ssize_t n = ::send(f.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      f.blocked = true;
      return true;
    }
    if (n <= 0) return false;
    c.sent += static_cast<size_t>(n);
    f.passed += static_cast<uint64_t>(n);
    if (c.sent < c.bytes.size()) continue;
    f.acks.emplace_back(now + delay, c.bytes.size());
    f.queue.pop_front();
  }
  return true;
}

// Passes on what is due and sets what each socket waits for.
void Pump(Link& l, Clock::time_point now) {
  if (l.dead) return;
  if (!l.connecting) {
    if (!PassOn(l.up, now) || !PassOn(l.down, now)) {
      Kill(l);
      return;
    }
    if (l.up.finished && l.down.finished) {
      Kill(l);
      return;
    }
  }
  uint32_t c = 0;
  uint32_t s = 0;
  if (!l.up.readEnded && l.up.inFlight < opts.window) c |= EPOLLIN;
  if (l.down.blocked) c |= EPOLLOUT;
  if (l.connecting) {
    s |= EPOLLOUT;
  } else {
    if (!l.down.readEnded && l.down.inFlight < opts.window) s |= EPOLLIN;
    if (l.up.blocked) s |= EPOLLOUT;
  }
  SetInterest(l.client, c);
  SetInterest(l.server, s);
}

// The earliest time something waits for: a chunk coming due, or an acknowledgement
// that reopens a full window.
bool NextWake(const Link& l, Clock::time_point& wake) {
  bool any = false;
  auto consider = [&](Clock::time_point t) {
    if (!any || t < wake) wake = t;
    any = true;
  };
  if (l.dead || l.connecting) return false;
  for (const Flow* f : {&l.up, &l.down}) {
    // A chunk its socket could not take waits for the socket, not for the clock.
    if (!f->queue.empty() && !f->blocked) consider(f->queue.front().due);
    if (!f->acks.empty() && f->inFlight >= opts.window) consider(f->acks.front().first);
  }
  return any;
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::unique_ptr<Link> Accept(int listener) {
  const int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) return nullptr;
  const int s = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    ::close(c);
    return nullptr;
  }
  SetNoDelay(c);
  SetNoDelay(s);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&target), targetLen) != 0 && errno != EINPROGRESS) {
    ::close(s);
    ::close(c);
    return nullptr;
  }
  auto l = std::make_unique<Link>();
  l->client.link = l.get();
  l->client.fd = c;
  l->server.link = l.get();
  l->server.fd = s;
  l->up.from = c;
  l->up.to = s;
  l->down.from = s;
  l->down.to = c;
  return l;
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "delay_relay: %s needs a value\n", a.c_str());
      return false;
    }
    const std::string v = argv[++i];
    long n = 0;
    if (a == "--listen") {
      if (!Number(v, n, 0, 65535)) {
        std::fprintf(stderr, "delay_relay: --listen needs a port from 0 to 65535\n");
        return false;
      }
      opts.listenPort = static_cast<uint16_t>(n);
    } else if (a == "--bind") {
      in_addr bound{};
      // Loopback only: the relay is for tests and benchmarks on this machine.
      if (::inet_pton(AF_INET, v.c_str(), &bound) != 1 || (ntohl(bound.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "delay_relay: --bind needs a 127.x.x.x address\n");
        return false;
      }
      opts.bindAddress = bound;
      opts.bindText = v;
    } else if (a == "--target") {
      const size_t colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0 || !Number(v.substr(colon + 1), n, 1, 65535)) {
        std::fprintf(stderr, "delay_relay: --target needs HOST:PORT\n");
        return false;
      }
      opts.targetHost = v.substr(0, colon);
      opts.targetPort = v.substr(colon + 1);
    } else if (a == "--delay-ms") {
      if (!Number(v, opts.delayMs, 0, 60000)) {
        std::fprintf(stderr, "delay_relay: --delay-ms needs a number from 0 to 60000\n");
        return false;
      }
    } else if (a == "--window") {
      if (!Number(v, n, 1, 1L << 30)) {
        std::fprintf(stderr, "delay_relay: --window needs a number of bytes from 1 to 1073741824\n");
        return false;
      }
      opts.window = static_cast<size_t>(n);
    } else {
      std::fprintf(stderr, "delay_relay: unknown option %s\n", a.c_str());
      return false;
    }
  }
  if (opts.targetHost.empty() || opts.delayMs < 0) {
    std::fprintf(stderr, "delay_relay: --target and --delay-ms are required\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArgs(argc, argv)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(opts.targetHost.c_str(), opts.targetPort.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    std::fprintf(stderr, "delay_relay: %s:%s: %s\n", opts.targetHost.c_str(), opts.targetPort.c_str(),
                 rc ? gai_strerror(rc) : "no address");
    return 1;
  }
  std::memcpy(&target, found->ai_addr, found->ai_addrlen);
  targetLen = found->ai_addrlen;
  ::freeaddrinfo(found);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(opts.listenPort);
  addr.sin_addr = opts.bindAddress;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "delay_relay: cannot listen on %s:%u: %s\n", opts.bindText.c_str(), opts.listenPort,
                 std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("listening on %s:%u\n", opts.bindText.c_str(), ntohs(addr.sin_port));
  std::fflush(stdout);

  epollFd = epoll_create1(EPOLL_CLOEXEC);
  Endpoint listening;
  listening.fd = listener;
  SetInterest(listening, EPOLLIN);
  // steady_clock is CLOCK_MONOTONIC on Linux.
  Endpoint timer;
  timer.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer.fd < 0) {
    std::fprintf(stderr, "delay_relay: timerfd_create: %s\n", std::strerror(errno));
    return 1;
  }
  SetInterest(timer, EPOLLIN);

  std::vector<std::unique_ptr<Link>> links;
  epoll_event events[64];
  for (;;) {
    int timeoutMs = -1;
    Clock::time_point wake{};
    bool any = false;
    for (const auto& l : links) {
      Clock::time_point t;
      if (NextWake(*l, t) && (!any || t < wake)) {
        wake = t;
        any = true;
      }
    }
    // The wake-up goes through a timer of the same clock to the nanosecond: epoll's
    // own timeout counts whole milliseconds, which would stretch every delay.
    itimerspec when{};
    if (any && wake <= Clock::now()) {
      timeoutMs = 0;
    } else if (any) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count();
      when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    timerfd_settime(timer.fd, TFD_TIMER_ABSTIME, &when, nullptr);
    const int n = epoll_wait(epollFd, events, 64, timeoutMs);
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "delay_relay: epoll_wait: %s\n", std::strerror(errno));
      return 1;
    }
    const auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      Endpoint* e = static_cast<Endpoint*>(events[i].data.ptr);
      if (e == &timer) {
        // Taken only to quiet it; it is re-armed before every wait anyway.
        uint64_t expirations = 0;
        const ssize_t taken = ::read(timer.fd, &expirations, sizeof expirations);
        (void)taken;
        continue;
      }
      if (!e->link) {
        while (auto l = Accept(listener)) {
          Pump(*l, now);
          links.push_back(std::move(l));
        }
        continue;
      }
      Link& l = *e->link;
      if (l.dead) continue;
      if (events[i].events & EPOLLERR) {
        int err = 0;
        socklen_t errLen = sizeof err;
        getsockopt(e->fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
        Flow& f = e == &l.client ? l.up : l.down;
        if (err == ECONNRESET && !l.connecting) {
          // What the peer sent before its reset still goes on, then the end; sending
          // to it fails from now on, which closes the link.
          if (!f.readEnded) {
            f.readEnded = true;
            Chunk c;
            c.due = now + std::chrono::milliseconds(opts.delayMs);
            c.end = true;
            f.queue.push_back(std::move(c));
          }
          continue;
        }
        if (err != 0 || l.connecting) {
          Kill(l);
          continue;
        }
      }
      if (e == &l.server && l.connecting) {
        int err = 0;
        socklen_t errLen = sizeof err;
        getsockopt(l.server.fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
        if (err != 0) {
          Kill(l);
          continue;
        }
        if (!(events[i].events & EPOLLOUT)) continue;
        l.connecting = false;
      }
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        ReadInto(l, e == &l.client ? l.up : l.down, now);
      }
    }
    for (auto& l : links) Pump(*l, now);
    for (size_t i = 0; i < links.size();) {
      if (links[i]->dead) {
        links[i] = std::move(links.back());
        links.pop_back();
      } else {
        ++i;
      }
    }
  }
}
