// The update protocol's download at its own pace on this machine: a Linux client
// that asks exactly as the updater asks (fetch_proto.h) over one blocking socket and
// keeps no file. The transfer benchmarks set our client's figures beside its own.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fetch_proto.h"

namespace {

const char kUsage[] =
    "Usage: native_fetch [options] <host> <port> <remote>...\n"
    "\n"
    "Downloads each <remote> (a name as the updater asks for it, GBK with backslashes)\n"
    "from update-server over one connection, as the updater asks: ten block requests at\n"
    "once, then one more per block. No file is written; the bytes are counted and\n"
    "checked by CRC-32 instead.\n"
    "\n"
    "Options:\n"
    "  --repeat N        fetch the list N times over the same connection (default 1)\n"
    "  --timeout-ms N    give up when nothing arrives for N ms (default 30000)\n"
    "  -h, --help        show this text\n"
    "\n"
    "One line per download, in order:\n"
    "  ok <bytes> <ms> <crc32>     ms from the request to the last block, crc32 in hex\n"
    "  missing <remote>            the server does not have it\n"
    "  fail <reason>               the transfer broke (the program stops there)\n"
    "Exit code: 0 when every download succeeded, 1 otherwise, 2 for bad arguments.\n";

// Loops because send may take only part of the buffer; EINTR retries, and any other failure or a
// zero return gives false with errno left for the caller's "fail send" line. MSG_NOSIGNAL makes a
// closed peer an EPIPE error instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Tries each address getaddrinfo returns, in its order, and keeps the first that connects; the
// socket stays blocking. On failure it returns -1, with `error` holding the resolver's message or
// the last address's connect error.
int Connect(const std::string& host, const std::string& port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = host + ":" + port + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = host + ":" + port + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

// Runs the download loop: one connection for every round and every remote, one Fetch reused and
// restarted by Begin, and one printed line per download.
int main(int argc, char** argv) {
  fetchproto::Arguments args;
  // ParseArguments returns -1 to go on, and then `rest` holds at least host, port and one remote.
  if (const int code = fetchproto::ParseArguments("native_fetch", kUsage, argc, argv, args); code >= 0) return code;
  const long repeat = args.repeat;
  const long timeoutMs = args.timeoutMs;
  const std::vector<std::string>& rest = args.rest;

  std::string error;
  const int fd = Connect(rest[0], rest[1], error);
  if (fd < 0) {
    std::fprintf(stderr, "native_fetch: %s\n", error.c_str());
    return 1;
  }
  // Request frames are small; without TCP_NODELAY, Nagle's algorithm could hold one back while
  // earlier data waits for an acknowledgement.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // With SO_RCVTIMEO, a recv that sees nothing for timeoutMs fails with EAGAIN, reported below as
  // "timed out". For example, 2500 ms gives tv_sec 2 and tv_usec 500000.
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  auto fetch = std::make_unique<fetchproto::Fetch>();
  std::vector<uint8_t> out;
  // One recv may bring several frames or part of one; Feed takes any split.
  std::vector<uint8_t> buffer(256 * 1024);
  int failures = 0;
  for (long round = 0; round < repeat; ++round) {
    for (size_t i = 2; i < rest.size(); ++i) {
      out.clear();
      const auto t0 = std::chrono::steady_clock::now();
      fetch->Begin(rest[i], out);
      using State = fetchproto::Fetch::State;
      // Starting in kWaitInfo makes the loop run at least once, so the FileRequest that Begin
      // queued is sent.
      State s = State::kWaitInfo;
      while (s == State::kWaitInfo || s == State::kReceiving) {
        // Requests earned by the last Feed must leave before the next recv blocks; otherwise the
        // server has nothing to answer and the recv times out.
        if (!out.empty()) {
          if (!SendAll(fd, out)) {
            std::printf("fail send: %s\n", std::strerror(errno));
            return 1;
          }
          out.clear();
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 means the server closed; n < 0 here is the receive timeout or another error. Size
        // is still 0 if the failure came before FileInfo.
        if (n <= 0) {
          std::printf("fail %s after %lld of %lld bytes\n",
                      n == 0 ? "server closed" : (errno == EAGAIN ? "timed out" : std::strerror(errno)),
                      static_cast<long long>(fetch->Received()), static_cast<long long>(fetch->Size()));
          return 1;
        }
        // The loop ends on kDone, kMissing or kBroken.
        s = fetch->Feed(buffer.data(), static_cast<size_t>(n), out);
      }
      // Measured before TransferDone is sent, so ms covers Begin through the Feed that reached a
      // final state.
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      // TransferDone (and nothing else) is left to send.
      if (!out.empty() && !SendAll(fd, out)) {
        std::printf("fail send: %s\n", std::strerror(errno));
        return 1;
      }
      // A missing file counts as a failure, but the connection goes on with the next name; a
      // broken transfer ends the program at once.
      if (s == State::kMissing) {
        std::printf("missing %s\n", rest[i].c_str());
        ++failures;
      } else if (s == State::kBroken) {
        std::printf("fail %s\n", fetch->Why().c_str());
        return 1;
      } else {
        // In kDone, Received equals Size. %08x pads the CRC, so 0x1a2b prints as 00001a2b.
        std::printf("ok %lld %.3f %08x\n", static_cast<long long>(fetch->Received()), ms, fetch->Crc());
      }
      // Flushed so that a reader on a pipe sees each line as it is printed.
      std::fflush(stdout);
    }
  }
  ::close(fd);
  // Only missing files reach this point as failures; every other failure has already returned 1.
  return failures == 0 ? 0 : 1;
}
