// The wheel server's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "metrics_listener.h"
#include "prize_table.h"

struct WheelOptions {
  std::string listen = "127.0.0.1";
  uint16_t port = 18001;        // 0: any free port
  std::string db = "wheel.db";  // a file (SQLite) or postgresql://... (shared)
  std::string instance;         // empty: HOST:PORT
  bool proxyProtocol = false;   // datagrams come through a balancer with PROXY headers
  unsigned sendBatch = 64;      // datagrams per send call (1: one call each)
  int32_t initialCoins = 1000;  // a player's coins at the first login
  int32_t stake = kDefaultStake;
  Prizes prizes = kDefaultPrizes;
  Weights weights = kDefaultWeights;
  // The client sends a heartbeat every 10 s; three missed ones end the session.
  unsigned sessionTimeoutMs = 35000;
  // The client's wheel turns at least this long before it can stop, so a session
  // that starts more often than this is not a person playing.
  unsigned minStartIntervalMs = 600;
  unsigned statsIntervalSec = 60;  // 0: counters only when the server stops
  // A session silent past the time-out is kept this long for its player to come back.
  unsigned sessionKeepHours = 24;
  unsigned maxSessions = 100000;
  // An internet café's players share one address.
  unsigned maxSessionsPerIp = 1000;
  unsigned newPlayersPerSecond = 100;
  unsigned loginsPerIpPerSecond = 20;
  unsigned refusalsPerIpPerSecond = 20;
  bool admission = false;
  unsigned logLimit = 200;                // lines of one kind per 10 s; 0: no limit
  std::optional<MetricsAddress> metrics;  // GET /metrics and /healthz; off when not given
};

enum class ParseOutcome { kRun, kHelp, kError };

ParseOutcome ParseOptions(int argc, const char* const* argv, WheelOptions& out, std::string& error);
// The usage text, with the default prize table and its return.
std::string Usage();
