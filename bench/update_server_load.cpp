// Many updaters at once: N clients (threads) each fetch one file from a running
// update-server and check its bytes. Prints the aggregate rate, the slowest transfer
// and each failed client. Used by bench/update_server_load.sh and, through a load
// balancer in front of several servers, by bench/update_server_balance.sh and
// tests/update_server/balance_test.sh.
//
//   update_server_load [--host ADDR] [--pace MS] <port> <name> <expected-file> [clients]
#include <arpa/inet.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "blocking_client.h"

namespace {

const char kUsage[] =
    "Usage: update_server_load [options] <port> <name> <expected-file> [clients]\n"
    "Connects <clients> (default 200) to update-server on <port>; each fetches <name>\n"
    "as the updater does and compares it with <expected-file>. Once all are connected\n"
    "it prints \"started\", and they begin at once.\n\n"
    "Options:\n"
    "  --host ADDR  the server's IPv4 address (default 127.0.0.1)\n"
    "  --pace MS    each client pauses MS milliseconds before every 10th block, so a\n"
    "               transfer takes a known least time whatever the machine's speed\n"
    "  -h, --help   show this text\n\n"
    "A failed client does not stop the others. Each one that failed gets a line: cut\n"
    "off (the connection closed or fell silent before the file was complete; the\n"
    "bytes it had were still checked), wrong bytes (a transfer that ended as\n"
    "complete, or bytes so far, that differ from the file) or not connected.\n"
    "Exit status: 0 when every client got the file, 3 when any got wrong bytes,\n"
    "1 otherwise.\n";

// The whole text must parse as an int in [min, max]. An empty string, trailing characters ("80x")
// or an overflow fail.
bool Number(const char* text, int& out, int min, int max) {
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end && out >= min && out <= max;
}

enum class Outcome { kComplete, kCutOff, kWrongBytes, kNotConnected };

// Each client thread writes only its own slot, and main reads them only after every thread has
// been joined.
struct Result {
  Outcome outcome = Outcome::kNotConnected;
  size_t bytes = 0;
  double seconds = 0;
  // Tells the two causes apart in the cut-off line.
  bool closed = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  // Kept in host byte order, as INADDR_LOOPBACK is; the --host branch converts inet_pton's
  // network-order result with ntohl.
  uint32_t address = INADDR_LOOPBACK;
  int paceMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A trailing --host or --pace with no value fails this test and reaches the unknown-option
    // branch, since it starts with "--".
    if (arg == "--host" && i + 1 < argc) {
      in_addr a{};
      if (::inet_pton(AF_INET, argv[++i], &a) != 1) {
        std::fprintf(stderr, "update_server_load: --host needs an IPv4 address, not \"%s\"\n", argv[i]);
        return 2;
      }
      address = ntohl(a.s_addr);
    } else if (arg == "--pace" && i + 1 < argc) {
      if (!Number(argv[++i], paceMs, 0, 10000)) {
        std::fputs("update_server_load: --pace needs milliseconds from 0 to 10000\n", stderr);
        return 2;
      }
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "update_server_load: unknown option %s\n\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      positional.push_back(argv[i]);
    }
  }
  int port = 0;
  int clients = 200;
  if (positional.size() < 3 || positional.size() > 4 || !Number(positional[0], port, 1, 65535) ||
      (positional.size() == 4 && !Number(positional[3], clients, 1, 10000))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string name = positional[1];
  std::ifstream in(positional[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "update_server_load: cannot read %s\n", positional[2]);
    return 2;
  }
  // The file is read in binary mode into one string, so the comparisons are byte for byte.
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Sized before any thread starts and never resized, so each thread's reference to its slot stays
  // valid.
  std::vector<Result> results(static_cast<size_t>(clients));
  std::atomic<int> ready{0};
  // Every client connects first and starts on the same signal.
  std::promise<void> go;
  const std::shared_future<void> started = go.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // i is captured by value so each thread keeps its own index; everything else is shared by
    // reference.
    threads.emplace_back([&, i] {
      Result& r = results[static_cast<size_t>(i)];
      // The client is built before it is counted as ready, so "started" comes only after every
      // client has tried to connect.
      Client c(static_cast<uint16_t>(port), address);
      if (paceMs > 0) c.PauseWhileReading(10, paceMs);
      // Counted even when the connection failed; otherwise the wait loop below would never end.
      ++ready;
      started.wait();
      // Each client's time starts at the common release, not at its connect.
      const auto t0 = std::chrono::steady_clock::now();
      std::string got;
      if (!c.connected()) {
        r.outcome = Outcome::kNotConnected;
      } else if (c.Fetch(name, got)) {
        r.outcome = got == expected ? Outcome::kComplete : Outcome::kWrongBytes;
      } else {
        // What arrived before the cut must still be the file's start: a client that
        // kept a wrong prefix would resume from bad bytes.
        const bool prefix = got.size() <= expected.size() && expected.compare(0, got.size(), got) == 0;
        // An empty result counts as cut off. With a 1000-byte file, 400 bytes that match its start
        // are cut off, while 1200 bytes are wrong.
        r.outcome = prefix ? Outcome::kCutOff : Outcome::kWrongBytes;
      }
      r.bytes = got.size();
      r.closed = c.closed();
      r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Taken before the release, so total spans from the start of every transfer to the last join.
  const auto t0 = std::chrono::steady_clock::now();
  go.set_value();
  std::printf("started: %d clients\n", clients);
  std::fflush(stdout);
  for (auto& t : threads) t.join();
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  int complete = 0, cut = 0, wrong = 0, unconnected = 0;
  double slowest = 0, slowestFailure = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    if (r.outcome == Outcome::kComplete) {
      ++complete;
      slowest = r.seconds > slowest ? r.seconds : slowest;
      continue;
    }
    // Covers every client that did not complete, including unconnected ones, whose times are near
    // zero.
    slowestFailure = r.seconds > slowestFailure ? r.seconds : slowestFailure;
    switch (r.outcome) {
      case Outcome::kCutOff:
        ++cut;
        std::printf("client %zu: cut off after %zu of %zu bytes, %.3f s (%s)\n", i, r.bytes, expected.size(),
                    r.seconds, r.closed ? "connection closed" : "no answer within 5 s or a bad message");
        break;
      case Outcome::kWrongBytes:
        ++wrong;
        std::printf("client %zu: WRONG BYTES: %zu bytes that are not the file's, %.3f s\n", i, r.bytes, r.seconds);
        break;
      default:
        ++unconnected;
        std::printf("client %zu: not connected\n", i);
        break;
    }
  }
  // Counts only complete clients, in decimal MB: 100 clients with 2,000,000 bytes each is 200 MB,
  // and over 4 s that is 50 MB/s.
  const double mb = static_cast<double>(expected.size()) * complete / 1e6;
  std::printf("clients: %d x %zu bytes, complete: %d, cut off: %d, wrong bytes: %d, not connected: %d\n", clients,
              expected.size(), complete, cut, wrong, unconnected);
  std::printf("aggregate: %.1f MB in %.3f s = %.1f MB/s\n", mb, total, mb / total);
  std::printf("slowest transfer: %.3f s\n", slowest);
  if (complete < clients) std::printf("slowest failure: %.3f s\n", slowestFailure);
  // Wrong bytes come first: the exit status is 3 even when other clients were cut off or not
  // connected.
  if (wrong > 0) return 3;
  return complete == clients ? 0 : 1;
}
