/*
 * Turns the command line into WheelOptions and writes the usage text. ParseOptions walks the
 * arguments through ArgReader, checks each value against its own range and stops at the first bad
 * one with a message in `error`. Fields whose options are not given keep the values `out` already
 * had, and options before a failing one keep what they set. Usage reads its defaults from a fresh
 * WheelOptions, so the text follows options.h. Every amount shares one cap, kMaxAmount, and the
 * two eight-number lists go through ParseEight.
 */
#include "options.h"

#include <asio.hpp>

#include <limits>
#include <stdexcept>

#include "command_line.h"

namespace {

// Coins and prizes stay far enough below 2^31 that a balance plus a prize is easy to
// check before it is formed.
constexpr long long kMaxAmount = 1000000000;

// "0,5,10,20,50,100,200,500": exactly one number per sector, no spaces.
template <class T>
bool ParseEight(const std::string& text, std::array<T, kSectors>& out) {
  // The numbers go into a local array and reach `out` only when all eight parsed, so a bad list
  // leaves `out` as it was.
  std::array<T, kSectors> values{};
  size_t start = 0;
  // For "0,5,10,20,50,100,200,500" the first pass finds the comma at 1 and takes "0", and the
  // eighth finds no comma and takes "500" to the end. With seven numbers, the seventh pass finds
  // no comma before the last. With nine numbers or a trailing comma, the eighth pass still finds
  // one. Either way the check below returns false.
  for (int i = 0; i < kSectors; ++i) {
    const size_t comma = text.find(',', start);
    const bool last = i == kSectors - 1;
    if (last != (comma == std::string::npos)) return false;
    const std::string item = text.substr(start, last ? std::string::npos : comma - start);
    if (!ParseNumber(item, values[static_cast<size_t>(i)], 0, kMaxAmount)) return false;
    // After the eighth pass `comma` is npos, so `start` wraps to 0, but the loop ends there.
    start = comma + 1;
  }
  out = values;
  return true;
}

// Writes the defaults in the form ParseEight reads, with no spaces, so the list shown in the usage
// text can be passed back as it is.
std::string Join(const Weights& w) {
  std::string s;
  for (size_t i = 0; i < w.size(); ++i) s += (i ? "," : "") + std::to_string(w[i]);
  return s;
}

std::string Join(const Prizes& p) {
  std::string s;
  for (size_t i = 0; i < p.size(); ++i) s += (i ? "," : "") + std::to_string(p[i]);
  return s;
}

}  // namespace

// Every default comes from `d`, so changing a field's initializer in WheelOptions changes the
// text.
std::string Usage() {
  const WheelOptions d;
  std::string u;
  u += "Usage: wheel-server [options]\n\n";
  u += "The wheel game's server: players log in over UDP, spin for a stake and win the\n";
  u += "prize of the sector drawn; coins are kept in an SQLite database (one server) or\n";
  u += "in PostgreSQL (several instances behind a UDP balancer), and every spin is\n";
  u += "committed to it before its reply goes out.\n\n";
  u += "Options:\n";
  u += "  --listen ADDR                address to listen on (default " + d.listen + ")\n";
  u +=
      "  --port N                     UDP port (default " + std::to_string(d.port) + "; 0 = any free port)\n";
  u += "  --db FILE|URI                SQLite database, created if missing (default " + d.db + "),\n";
  u += "                               or postgresql://USER@HOST:PORT/DATABASE shared by\n";
  u += "                               instances: sessions move between them, results reach\n";
  u += "                               every instance's players\n";
  u += "  --instance NAME              this instance's name in the shared database (default\n";
  u += "                               HOST:PORT); each instance needs its own\n";
  u += "  --proxy-protocol             the balancer prefixes each client's first datagram with\n";
  u += "                               a PROXY header naming the player's address; the game's\n";
  u += "                               address rules use it, replies go back through the\n";
  u += "                               balancer; datagrams of unknown clients are dropped\n";
  u += "  --send-batch N               datagrams handed to the kernel in one call, 1 to 64\n";
  u += "                               (default " + std::to_string(d.sendBatch) +
       "; a result goes to every player online)\n";
  u += "  --initial-coins N            coins of a new player (default " + std::to_string(d.initialCoins) +
       ")\n";
  u += "  --stake N                    coins one spin costs, at least 1 (default " + std::to_string(d.stake) +
       ")\n";
  u += "  --prizes P1,...,P8           prize of each sector (default " + Join(d.prizes) + ")\n";
  u += "  --weights W1,...,W8          relative chance of each sector, not all 0 (default\n";
  u += "                               " + Join(d.weights) + ")\n";
  u += "  --session-timeout-ms MS      end a session silent this long (default " +
       std::to_string(d.sessionTimeoutMs) + ")\n";
  u += "  --min-start-interval-ms MS   refuse a session's spin sooner than this after its\n";
  u += "                               last one (default " + std::to_string(d.minStartIntervalMs) + ")\n";
  u += "  --session-keep-hours H       keep a silent session this long for its player to\n";
  u += "                               come back without logging in (default " +
       std::to_string(d.sessionKeepHours) + ")\n";
  u += "  --max-sessions N             sessions in all (default " + std::to_string(d.maxSessions) + ")\n";
  u += "  --max-sessions-per-ip N      sessions of one IP address: players behind one router\n";
  u += "                               share it (default " + std::to_string(d.maxSessionsPerIp) + ")\n";
  u += "  --new-players-per-second N   logins of ids never seen, in all (default " +
       std::to_string(d.newPlayersPerSecond) + ")\n";
  u += "  --logins-per-ip-per-second N logins of one IP address (default " +
       std::to_string(d.loginsPerIpPerSecond) + ")\n";
  u += "  --refusals-per-ip-per-second N\n";
  u += "                               refusals answered to one IP address (default " +
       std::to_string(d.refusalsPerIpPerSecond) + ")\n";
  u += "  --admission                  accept a login only for an id that the lobby admitted\n";
  u += "                               from that IP address (table admissions)\n";
  u += "  --log-limit N                log lines of one kind per 10 s, the rest counted\n";
  u += "                               (default " + std::to_string(d.logLimit) + "; 0 = no limit)\n";
  u += "  --stats-interval SECONDS     log the counters this often, when they changed\n";
  u += "                               (default " + std::to_string(d.statsIntervalSec) +
       "; 0 = only when stopping)\n";
  u += "  --metrics-listen ADDR:PORT   answer GET /metrics (Prometheus' text format) and\n";
  u += "                               GET /healthz over HTTP there, e.g. 127.0.0.1:9801\n";
  u += "                               (default: off; port 0 = any free port)\n";
  u += "  -h, --help                   show this text\n\n";
  u += "Prizes and weights are " + std::to_string(kSectors) + " whole numbers from 0 to " +
       std::to_string(kMaxAmount) + ", comma-separated.\n";
  u += "Default prize table (stake " + std::to_string(d.stake) + "):\n";
  u += PrizeTable(d.prizes, d.weights).Describe(d.stake);
  u += "\nRates per second fill token buckets that hold ten seconds' worth. A datagram past\n";
  u += "a bucket is dropped and counted.\n";
  u += "\nThe first line on stdout names the address, port and database in use; after it,\n";
  u += "one line per login, spin, refusal, logout and expiry. SIGINT or SIGTERM stop the\n";
  u += "server; it saves the sessions (the next start takes them back), logs its counters\n";
  u += "and closes the database. One server per SQLite database: a second one exits at once.\n";
  return u;
}

// Only the first failure is reported. -h or --help returns kHelp when it is reached, so "--port 1
// --help" shows help, while "--port x --help" fails at the port first.
ParseOutcome ParseOptions(int argc, const char* const* argv, WheelOptions& out, std::string& error) {
  ArgReader args(argc, argv);
  while (args.Next()) {
    const std::string& arg = args.Name();
    const std::string& value = args.Value();
    // When no value follows, TakeValue writes the message; the branches that return kError right
    // after a failed next() rely on that.
    auto next = [&] { return args.TakeValue(error); };
    // Each option's check; `what` completes "<option> needs ..." when it fails.
    auto fail = [&](const std::string& what) {
      // Keeps a message already written, such as TakeValue's, so the first cause is the one shown.
      if (error.empty()) error = arg + " needs " + what + ", not \"" + value + "\"";
      return ParseOutcome::kError;
    };
    if (arg == "-h" || arg == "--help") return ParseOutcome::kHelp;
    if (arg == "--listen") {
      if (!next()) return ParseOutcome::kError;
      asio::error_code ec;
      // The error-code form of make_address reports unparsable text without throwing; IPv4 or IPv6
      // text is accepted.
      asio::ip::make_address(value, ec);
      if (ec) return fail("an IP address");
      out.listen = value;
    } else if (arg == "--port") {
      // 0 is allowed here; main then tells instances apart by process id when no --instance is
      // given.
      if (!next() || !ParseNumber(value, out.port, 0, 65535)) return fail("a number from 0 to 65535");
    } else if (arg == "--db") {
      if (!next()) return ParseOutcome::kError;
      // Only an empty value is refused; main decides later whether it is a URI or a file.
      if (value.empty()) return fail("a file name");
      out.db = value;
    } else if (arg == "--instance") {
      if (!next()) return ParseOutcome::kError;
      // It goes into a notification's payload, split at spaces.
      if (value.empty() || value.size() > 63 || value.find_first_of(" \t\r\n") != std::string::npos)
        return fail("a name of 1 to 63 characters without spaces");
      out.instance = value;
    } else if (arg == "--proxy-protocol") {
      // A flag: an attached value is refused, and next() is never called, so the following
      // argument is read as an option.
      if (!value.empty()) return fail("no value");
      out.proxyProtocol = true;
    } else if (arg == "--send-batch") {
      if (!next() || !ParseNumber(value, out.sendBatch, 1, 64)) return fail("a number from 1 to 64");
    } else if (arg == "--initial-coins") {
      // 0 is allowed: a new player may start with no coins.
      if (!next() || !ParseNumber(value, out.initialCoins, 0, kMaxAmount))
        return fail("a number from 0 to " + std::to_string(kMaxAmount));
    } else if (arg == "--stake") {
      // At least 1, because main divides the expected prize by the stake.
      if (!next() || !ParseNumber(value, out.stake, 1, kMaxAmount))
        return fail("a number from 1 to " + std::to_string(kMaxAmount));
    } else if (arg == "--prizes") {
      if (!next() || !ParseEight(value, out.prizes))
        return fail(std::to_string(kSectors) + " comma-separated numbers from 0 to " +
                    std::to_string(kMaxAmount));
    } else if (arg == "--weights") {
      if (!next() || !ParseEight(value, out.weights))
        return fail(std::to_string(kSectors) + " comma-separated numbers from 0 to " +
                    std::to_string(kMaxAmount));
      // Eight weights of up to 1000000000 can add up to 8000000000, more than 32 bits hold, hence
      // the 64-bit total. A total of 0 is refused, as the usage text says (not all 0).
      uint64_t total = 0;
      for (uint32_t w : out.weights) total += w;
      if (total == 0) return fail("at least one weight above 0");
    } else if (arg == "--session-timeout-ms") {
      // At least 10 ms; at most 86400000 ms, which is one day.
      if (!next() || !ParseNumber(value, out.sessionTimeoutMs, 10, 86400000))
        return fail("a number of milliseconds from 10 to 86400000");
    } else if (arg == "--min-start-interval-ms") {
      if (!next() || !ParseNumber(value, out.minStartIntervalMs, 0, 3600000))
        return fail("a number of milliseconds from 0 to 3600000");
    } else if (arg == "--session-keep-hours") {
      // 8760 hours is 365 days.
      if (!next() || !ParseNumber(value, out.sessionKeepHours, 0, 8760))
        return fail("a number of hours from 0 to 8760");
    } else if (arg == "--max-sessions") {
      // The session and rate limits start at 1, so none of them can be switched off with 0.
      if (!next() || !ParseNumber(value, out.maxSessions, 1, 10000000))
        return fail("a number from 1 to 10000000");
    } else if (arg == "--max-sessions-per-ip") {
      if (!next() || !ParseNumber(value, out.maxSessionsPerIp, 1, 10000000))
        return fail("a number from 1 to 10000000");
    } else if (arg == "--new-players-per-second") {
      if (!next() || !ParseNumber(value, out.newPlayersPerSecond, 1, 1000000))
        return fail("a number from 1 to 1000000");
    } else if (arg == "--logins-per-ip-per-second") {
      if (!next() || !ParseNumber(value, out.loginsPerIpPerSecond, 1, 1000000))
        return fail("a number from 1 to 1000000");
    } else if (arg == "--refusals-per-ip-per-second") {
      if (!next() || !ParseNumber(value, out.refusalsPerIpPerSecond, 1, 1000000))
        return fail("a number from 1 to 1000000");
    } else if (arg == "--admission") {
      if (!value.empty()) return fail("no value");
      out.admission = true;
    } else if (arg == "--log-limit") {
      // 0 is allowed; the usage text gives it as no limit.
      if (!next() || !ParseNumber(value, out.logLimit, 0, 1000000)) return fail("a number from 0 to 1000000");
    } else if (arg == "--metrics-listen") {
      if (!next()) return ParseOutcome::kError;
      MetricsAddress where;
      // ParseMetricsAddress writes its own message, so fail() is not used, and `out.metrics`
      // changes only on success.
      if (!ParseMetricsAddress(value, where, error)) return ParseOutcome::kError;
      out.metrics = where;
    } else if (arg == "--stats-interval") {
      // 86400 seconds is one day; 0 logs the counters only at the stop, as the usage text says.
      if (!next() || !ParseNumber(value, out.statsIntervalSec, 0, 86400))
        return fail("a number of seconds from 0 to 86400");
    } else {
      // The message quotes args.Given() instead of the parsed name.
      error = "unknown option " + args.Given();
      return ParseOutcome::kError;
    }
  }
  // Reached only after every argument was read and accepted.
  return ParseOutcome::kRun;
}
