/*
 * Builds the help text and turns the command line into a ServerOptions. ParseOptions walks the
 * arguments one by one and checks each known option's value against a fixed range. The first bad
 * value, unknown option or missing --root stops parsing with kError and a message in `error`. -h
 * or --help returns kHelp at once. A repeated option simply overwrites the earlier value, so the
 * last one given wins.
 */
#include "options.h"

#include <asio.hpp>

#include "command_line.h"

std::string Usage() {
  // The defaults shown come from a default-built ServerOptions, so the help follows the struct's
  // initializers: port 6001, send-ahead 64 and so on.
  const ServerOptions d;
  std::string u;
  u += "Usage: update-server --root DIR [options]\n\n";
  u += "Serves the files of one folder to the updater over TCP: each file by its\n";
  u += "path relative to the folder, in GBK with backslashes, in blocks of 880 bytes.\n\n";
  u += "Options:\n";
  u += "  --root DIR              the folder to serve (required; read-only)\n";
  u += "  --listen ADDR           address to listen on (default " + d.listen + ")\n";
  u += "  --port N                port (default " + std::to_string(d.port) + "; 0 = any free port)\n";
  u += "  --max-frame BYTES       largest message a client may send (default " + std::to_string(d.maxFrame) +
       ")\n";
  u += "  --idle-timeout SECONDS  close a connection whose transfer has not moved this long:\n";
  u += "                          only a file request or a block request of the file under\n";
  u += "                          way counts (default " + std::to_string(d.idleTimeoutSec) + ")\n";
  u += "  --max-connections N     connections at once; more are closed at once (default " +
       std::to_string(d.maxConnections) + ")\n";
  u += "  --max-connections-per-ip N\n";
  u += "                          connections from one IP address; more are closed at once\n";
  u += "                          (default " + std::to_string(d.maxConnectionsPerIp) +
       "; 0 = no cap, for a server behind a balancer)\n";
  u += "  --drain-timeout SECONDS close a connection whose output the peer takes at less\n";
  u += "                          than 1 KiB/s for this long (default " + std::to_string(d.drainTimeoutSec) +
       ")\n";
  u += "  --log-limit N           log lines of one kind from one address per 10 s, the\n";
  u += "                          rest counted (default " + std::to_string(d.logLimit) + "; 0 = no limit)\n";
  u += "  --metrics-listen ADDR:PORT\n";
  u += "                          answer GET /metrics (Prometheus' text format) and\n";
  u += "                          GET /healthz over HTTP there, e.g. 127.0.0.1:9601\n";
  u += "                          (default: off; port 0 = any free port)\n";
  u += "  --send-ahead BLOCKS     blocks of 880 bytes sent beyond those requested, while the\n";
  u += "                          connection takes them, to fill a long link (default " +
       std::to_string(d.sendAhead) + ";\n";
  u += "                          0 = one block per request)\n";
  u += "  -h, --help              show this text\n\n";
  u += "The first line on stdout names the address and port in use; after it, one\n";
  u += "line per transfer: peer, file, bytes sent and outcome (at most --log-limit\n";
  u += "lines of one kind from one address in 10 s, then how many more were suppressed).\n";
  u += "SIGINT or SIGTERM stop the server.\n";
  return u;
}

ParseOutcome ParseOptions(int argc, const char* const* argv, ServerOptions& out, std::string& error) {
  ArgReader args(argc, argv);
  while (args.Next()) {
    const std::string& arg = args.Name();
    const std::string& value = args.Value();
    // False when the option has no value; TakeValue then fills `error` itself, which is why `fail`
    // leaves a non-empty `error` alone.
    auto next = [&] { return args.TakeValue(error); };
    // Each option's check; `what` completes "<option> needs ..." when it fails (unless
    // the value itself was missing, which TakeValue has said).
    auto fail = [&](const char* what) {
      // For example, "--port 70000" gets the value but fails ParseNumber, so the message becomes
      // "--port needs a number from 0 to 65535".
      if (error.empty()) error = arg + " needs " + what;
      return ParseOutcome::kError;
    };
    // Help wins even after bad-free earlier options and before --root is checked, so "--help"
    // alone prints the usage and exits 0.
    if (arg == "-h" || arg == "--help") return ParseOutcome::kHelp;
    if (arg == "--root") {
      if (!next()) return ParseOutcome::kError;
      out.root = value;
    } else if (arg == "--listen") {
      if (!next()) return ParseOutcome::kError;
      // make_address accepts only IP literals, v4 or v6, so a host name such as "localhost" is
      // refused here rather than at bind time.
      asio::error_code ec;
      asio::ip::make_address(value, ec);
      if (ec) {
        error = "--listen needs an IP address, not \"" + value + "\"";
        return ParseOutcome::kError;
      }
      out.listen = value;
    } else if (arg == "--port") {
      if (!next() || !ParseNumber(value, out.port, 0, 65535)) return fail("a number from 0 to 65535");
    } else if (arg == "--max-frame") {
      // 102 bytes is the largest message the client sends, so a lower cap would reject the
      // client's own requests as broken frames.
      if (!next() || !ParseNumber(value, out.maxFrame, 102, 1 << 20))
        return fail("a number from 102 to 1048576");
    } else if (arg == "--idle-timeout") {
      if (!next() || !ParseNumber(value, out.idleTimeoutSec, 1, 86400))
        return fail("a number of seconds from 1 to 86400");
    } else if (arg == "--max-connections") {
      if (!next() || !ParseNumber(value, out.maxConnections, 1, 1000000))
        return fail("a number from 1 to 1000000");
    } else if (arg == "--max-connections-per-ip") {
      // Unlike --max-connections, 0 is allowed here and means no per-address cap.
      if (!next() || !ParseNumber(value, out.maxConnectionsPerIp, 0, 1000000))
        return fail("a number from 0 to 1000000");
    } else if (arg == "--drain-timeout") {
      if (!next() || !ParseNumber(value, out.drainTimeoutSec, 1, 86400))
        return fail("a number of seconds from 1 to 86400");
    } else if (arg == "--log-limit") {
      if (!next() || !ParseNumber(value, out.logLimit, 0, 1000000)) return fail("a number from 0 to 1000000");
    } else if (arg == "--metrics-listen") {
      if (!next()) return ParseOutcome::kError;
      MetricsAddress where;
      // ParseMetricsAddress writes its own message into `error`, so no `fail` wording is added.
      if (!ParseMetricsAddress(value, where, error)) return ParseOutcome::kError;
      out.metrics = where;
    } else if (arg == "--send-ahead") {
      // 0 is allowed: Pump then sends only the blocks asked for, one per request.
      if (!next() || !ParseNumber(value, out.sendAhead, 0, 1 << 20))
        return fail("a number of blocks from 0 to 1048576");
    } else {
      // Any argument not matched above, including a stray positional one, ends parsing.
      error = "unknown option " + args.Given();
      return ParseOutcome::kError;
    }
  }
  // Checked only after every argument is read, so --root may appear anywhere on the line. An empty
  // value counts as missing.
  if (out.root.empty()) {
    error = "--root DIR is required";
    return ParseOutcome::kError;
  }
  return ParseOutcome::kRun;
}
