// Players online and spinning against the wheel game at ADDRESS:PORT (one
// wheel-server, or the balancer in front of several): all of them log in and stay
// live, `spinners` of them keep one spin each in flight for `seconds`, and every
// player reads the results that reach it. Prints spins per second, result datagrams
// per second (received by the players, and what the spins imply: one per other player
// online), and, given the servers' process ids, the servers' CPU time per result sent:
// the cost of the fan-out per recipient. Figures only: nothing here passes or fails.
// Used by bench/wheel_cluster_bench.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wire/uGyrelot_Struc.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "Usage: wheel_cluster_load ADDRESS PORT PLAYERS SECONDS SPINNERS [PID,PID...]\n"
    "Logs PLAYERS in to the wheel game at ADDRESS:PORT, keeps them live, and lets\n"
    "SPINNERS of them spin back to back for SECONDS. With the servers' process ids,\n"
    "also prints their CPU time per result datagram. The servers must allow back-to-back\n"
    "spins (--min-start-interval-ms 0) and give enough coins.\n";

template <class T>
bool Number(const std::string& text, T& out, T min, T max) {
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out >= min && out <= max;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Cpu {
  double user = 0, system = 0;
};

// User and system time of a process so far, in seconds (/proc/PID/stat, fields 14, 15).
Cpu CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  Cpu cpu;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) cpu.user = std::stod(f) / tick;
    if (i == 15) cpu.system = std::stod(f) / tick;
  }
  return cpu;
}

struct Player {
  int fd = -1;
  int32_t userId = 0;
  int32_t sessionId = 0;
  bool loggedIn = false;
  bool inFlight = false;
  Clock::time_point sentAt;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  uint16_t port = 0;
  int players = 0, seconds = 0, spinners = 0;
  in_addr address{};
  if (argc < 6 || argc > 7 || ::inet_pton(AF_INET, argv[1], &address) != 1 ||
      !Number<uint16_t>(argv[2], port, 1, 65535) || !Number(argv[3], players, 1, 20000) ||
      !Number(argv[4], seconds, 1, 600) || !Number(argv[5], spinners, 0, players)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<int> pids;
  if (argc == 7) {
    std::stringstream list(argv[6]);
    std::string item;
    while (std::getline(list, item, ',')) {
      int pid = 0;
      if (!Number(item, pid, 1, 1 << 30)) {
        std::fprintf(stderr, "wheel_cluster_load: bad process id \"%s\"\n", item.c_str());
        return 2;
      }
      pids.push_back(pid);
    }
  }

  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Player> all(static_cast<size_t>(players));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  to.sin_port = htons(port);
  for (int i = 0; i < players; ++i) {
    Player& p = all[static_cast<size_t>(i)];
    p.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int buffer = 1 << 20;
    ::setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (p.fd < 0 || ::connect(p.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      std::perror("wheel_cluster_load: socket");
      return 1;
    }
    p.userId = 900000 + i;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &e);
  }

  uint64_t results = 0, spins = 0, refused = 0, given = 0;
  std::vector<double> latencyMs;
  bool spinning = false;
  // Reads everything waiting; logins and spins are answered, results counted.
  const auto pump = [&](int timeoutMs) {
    epoll_event events[256];
    const int n = ::epoll_wait(ep, events, 256, timeoutMs);
    const auto now = Clock::now();
    for (int k = 0; k < n; ++k) {
      Player& p = all[events[k].data.u32];
      uint8_t buf[64];
      ssize_t len;
      while ((len = ::recv(p.fd, buf, sizeof buf, 0)) >= 0) {
        const int32_t id = wheel::RecogniseReply(buf, static_cast<size_t>(len));
        if (id == wheel::WHEEL_RESULT) {
          if (spinning) ++results;
        } else if (id == wheel::WHEEL_LOGIN_REPLY) {
          wheel::TWheelLoginReply r;
          wheel::Decode(buf, static_cast<size_t>(len), r);
          if (r.ResultCode == 0 && !p.loggedIn) {
            p.loggedIn = true;
            p.sessionId = r.SessionId;
            const auto hb = wheel::Encode(wheel::MakeRequest(wheel::WHEEL_HEARTBEAT, p.userId, p.sessionId));
            ::send(p.fd, hb.data(), hb.size(), 0);
          }
        } else if (id == wheel::WHEEL_START_REPLY && p.inFlight) {
          wheel::TWheelStartReply r;
          wheel::Decode(buf, static_cast<size_t>(len), r);
          p.inFlight = false;
          if (r.ResultCode == 0) {
            ++spins;
            latencyMs.push_back(1000.0 * Seconds(now - p.sentAt));
          } else {
            ++refused;
          }
        }
      }
    }
  };

  // Logins, a few at a time so that no bucket of the server's is the limit.
  const auto loginStart = Clock::now();
  for (int round = 0; round < 5; ++round) {
    int waiting = 0;
    for (Player& p : all) {
      if (p.loggedIn) continue;
      ++waiting;
      const auto login = wheel::Encode(wheel::MakeLoginRequest(p.userId, "b" + std::to_string(p.userId)));
      ::send(p.fd, login.data(), login.size(), 0);
      if (waiting % 50 == 0) pump(5);
    }
    if (waiting == 0) break;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until &&
           std::any_of(all.begin(), all.end(), [](const Player& p) { return !p.loggedIn; }))
      pump(20);
  }
  const auto online = std::count_if(all.begin(), all.end(), [](const Player& p) { return p.loggedIn; });
  std::printf("  %ld of %d players logged in within %.1f s\n", static_cast<long>(online), players,
              Seconds(Clock::now() - loginStart));
  // The proofs reach the server; a moment for every instance to count them.
  const auto settle = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < settle) pump(20);

  std::vector<Cpu> cpuBefore;
  for (int pid : pids) cpuBefore.push_back(CpuSeconds(pid));
  spinning = true;
  const auto t0 = Clock::now();
  const auto until = t0 + std::chrono::seconds(seconds);
  auto lastBeat = t0;
  while (Clock::now() < until) {
    const auto now = Clock::now();
    for (int i = 0; i < spinners; ++i) {
      Player& p = all[static_cast<size_t>(i)];
      if (!p.loggedIn) continue;
      if (p.inFlight && now - p.sentAt < std::chrono::seconds(1)) continue;
      if (p.inFlight) ++given;
      const auto start = wheel::Encode(wheel::MakeRequest(wheel::WHEEL_START, p.userId, p.sessionId));
      ::send(p.fd, start.data(), start.size(), 0);
      p.inFlight = true;
      p.sentAt = now;
    }
    // Heartbeats keep the others live, as the game's 10-s timer does.
    if (now - lastBeat > std::chrono::seconds(5)) {
      lastBeat = now;
      for (Player& p : all) {
        const auto hb = wheel::Encode(wheel::MakeRequest(wheel::WHEEL_HEARTBEAT, p.userId, p.sessionId));
        if (p.loggedIn) ::send(p.fd, hb.data(), hb.size(), 0);
      }
    }
    pump(5);
  }
  const double elapsed = Seconds(Clock::now() - t0);
  std::vector<Cpu> cpuAfter;
  for (int pid : pids) cpuAfter.push_back(CpuSeconds(pid));
  // Late results of the last spins.
  const auto drain = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < drain) pump(20);
  spinning = false;

  std::sort(latencyMs.begin(), latencyMs.end());
  const auto pct = [&](double q) {
    return latencyMs.empty()
               ? 0.0
               : latencyMs[std::min(latencyMs.size() - 1,
                                    static_cast<size_t>(q * static_cast<double>(latencyMs.size())))];
  };
  // Every live player hears every spin, the spinner too.
  const double implied = static_cast<double>(spins) * static_cast<double>(online);
  std::printf(
      "  spins: %llu in %.2f s = %.0f/s (refused %llu, given up %llu); latency p50 %.2f ms, p99 %.2f ms\n",
      static_cast<unsigned long long>(spins), elapsed, static_cast<double>(spins) / elapsed,
      static_cast<unsigned long long>(refused), static_cast<unsigned long long>(given), pct(0.5), pct(0.99));
  std::printf("  results: received %llu = %.0f/s; the spins imply %.0f = %.0f/s (%.1f%% received)\n",
              static_cast<unsigned long long>(results), static_cast<double>(results) / elapsed, implied,
              implied / elapsed, implied > 0 ? 100.0 * static_cast<double>(results) / implied : 0.0);
  if (!pids.empty()) {
    double user = 0, system = 0;
    for (size_t i = 0; i < pids.size(); ++i) {
      user += cpuAfter[i].user - cpuBefore[i].user;
      system += cpuAfter[i].system - cpuBefore[i].system;
    }
    const double cpu = user + system;
    // On loopback the kernel delivers each datagram into the player's socket while the
    // server sends it, so the system time holds the receiving side too.
    std::printf(
        "  servers' CPU: %.2f s over %.2f s (%.0f%% of one core): %.2f us per result sent (user %.2f, system "
        "%.2f), %.0f us per spin\n",
        cpu, elapsed, 100.0 * cpu / elapsed, implied > 0 ? 1e6 * cpu / implied : 0.0,
        implied > 0 ? 1e6 * user / implied : 0.0, implied > 0 ? 1e6 * system / implied : 0.0,
        spins > 0 ? 1e6 * cpu / static_cast<double>(spins) : 0.0);
  }
  for (Player& p : all) {
    if (p.loggedIn) {
      const auto out = wheel::Encode(wheel::MakeRequest(wheel::WHEEL_LOGOUT, p.userId, p.sessionId));
      ::send(p.fd, out.data(), out.size(), 0);
    }
    ::close(p.fd);
  }
  ::close(ep);
  return 0;
}
