// The update server's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "metrics_listener.h"

struct ServerOptions {
  std::string root;  // the folder served, read-only
  std::string listen = "127.0.0.1";
  uint16_t port = 6001;          // 0: any free port
  size_t maxFrame = 256;         // largest client message; the largest real one is 102
  unsigned idleTimeoutSec = 60;  // a connection whose transfer has not moved for this long is closed
  size_t maxConnections = 1024;
  // Connections from one IP address; 0: no cap (behind a balancer every connection
  // comes from the balancer's address).
  size_t maxConnectionsPerIp = 32;
  // A connection whose output the peer takes at less than 1 KiB/s for this long is
  // closed: the updater gives up on a server that slow over the same time.
  unsigned drainTimeoutSec = 30;
  size_t logLimit = 200;                  // log lines of one kind from one address per 10 s; 0: no limit
  std::optional<MetricsAddress> metrics;  // GET /metrics and /healthz; off when not given
  // Blocks a transfer may send beyond those the client asked for, so that a long link
  // carries more than the client's ten requests' worth; 0: one block per request.
  size_t sendAhead = 64;
};

enum class ParseOutcome { kRun, kHelp, kError };

ParseOutcome ParseOptions(int argc, const char* const* argv, ServerOptions& out, std::string& error);
std::string Usage();
