// The update protocol's download with nothing of ours around it, as a Windows
// console program: WinSock alone, no window, no transport DLL, no file written. It
// asks exactly as the updater asks (fetch_proto.h) over one blocking socket. Under
// Wine it shows what Wine's sockets allow, the ceiling for our client there.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fetch_proto.h"

namespace {

const char kUsage[] =
    "Usage: win_fetch [options] <host> <port> <remote>...\n"
    "\n"
    "Downloads each <remote> (a name as the updater asks for it, GBK with backslashes)\n"
    "from update-server over one connection, as the updater asks: ten block requests at\n"
    "once, then one more per block. WinSock only; no file is written, the bytes are\n"
    "counted and checked by CRC-32 instead.\n"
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

bool SendAll(SOCKET s, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = ::send(s, reinterpret_cast<const char*>(bytes.data() + done), static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

SOCKET Connect(const std::string& host, const std::string& port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = host + ":" + port + ": getaddrinfo error " + std::to_string(rc);
    return INVALID_SOCKET;
  }
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
    s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      error = host + ":" + port + ": connect error " + std::to_string(WSAGetLastError());
      ::closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  ::freeaddrinfo(found);
  return s;
}

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

int Run(const std::vector<std::string>& rest, long repeat, long timeoutMs) {
  std::string error;
  const SOCKET s = Connect(rest[0], rest[1], error);
  if (s == INVALID_SOCKET) {
    std::fprintf(stderr, "win_fetch: %s\n", error.c_str());
    return 1;
  }
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  const DWORD timeout = static_cast<DWORD>(timeoutMs);
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);

  auto fetch = std::make_unique<fetchproto::Fetch>();
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(256 * 1024);
  int failures = 0;
  for (long round = 0; round < repeat; ++round) {
    for (size_t i = 2; i < rest.size(); ++i) {
      out.clear();
      const double t0 = NowMs();
      fetch->Begin(rest[i], out);
      using State = fetchproto::Fetch::State;
      State st = State::kWaitInfo;
      while (st == State::kWaitInfo || st == State::kReceiving) {
        if (!out.empty()) {
          if (!SendAll(s, out)) {
            std::printf("fail send error %d\n", WSAGetLastError());
            return 1;
          }
          out.clear();
        }
        const int n = ::recv(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
        if (n <= 0) {
          const int err = WSAGetLastError();
          std::printf("fail %s after %lld of %lld bytes\n",
                      n == 0 ? "server closed"
                             : (err == WSAETIMEDOUT ? "timed out" : ("error " + std::to_string(err)).c_str()),
                      static_cast<long long>(fetch->Received()), static_cast<long long>(fetch->Size()));
          return 1;
        }
        st = fetch->Feed(buffer.data(), static_cast<size_t>(n), out);
      }
      const double ms = NowMs() - t0;
      // TransferDone (and nothing else) is left to send.
      if (!out.empty() && !SendAll(s, out)) {
        std::printf("fail send error %d\n", WSAGetLastError());
        return 1;
      }
      if (st == State::kMissing) {
        std::printf("missing %s\n", rest[i].c_str());
        ++failures;
      } else if (st == State::kBroken) {
        std::printf("fail %s\n", fetch->Why().c_str());
        return 1;
      } else {
        std::printf("ok %lld %.3f %08x\n", static_cast<long long>(fetch->Received()), ms,
                    static_cast<unsigned>(fetch->Crc()));
      }
      std::fflush(stdout);
    }
  }
  ::closesocket(s);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  fetchproto::Arguments args;
  if (const int code = fetchproto::ParseArguments("win_fetch", kUsage, argc, argv, args); code >= 0) return code;
  const long repeat = args.repeat;
  const long timeoutMs = args.timeoutMs;
  const std::vector<std::string>& rest = args.rest;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::fprintf(stderr, "win_fetch: WinSock did not start\n");
    return 1;
  }
  const int rc = Run(rest, repeat, timeoutMs);
  WSACleanup();
  return rc;
}
