// Accepts connections to the update server and keeps track of them: how many each
// address holds, the counters an operator reads, and a log that one address cannot
// flood.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "log_limiter.h"
#include "options.h"
#include "path_resolver.h"

class Connection;

// What the server has done since it started, for the metrics page.
struct UpdateCounters {
  uint64_t accepted = 0;
  uint64_t refusedServerFull = 0;             // --max-connections reached
  uint64_t refusedAddressFull = 0;            // --max-connections-per-ip reached
  std::map<std::string, uint64_t> closed;     // connections, by reason ("idle", "not_draining", ...)
  std::map<std::string, uint64_t> transfers;  // ended transfers, by outcome ("done", "cancelled", ...)
  uint64_t bytesSent = 0;                     // taken by the sockets, frames and all
  uint64_t filesMissing = 0;                  // requests for a file the folder does not hold
  uint64_t requestsRefused = 0;               // requests for a name the server does not serve (outside, bad)
};

class Server {
 public:
  Server(asio::io_context& io, const ServerOptions& options);
  uint16_t Port() const;
  // Stops accepting and closes every connection; io_context::run then returns.
  void Stop();

  const ServerOptions& Options() const { return options_; }
  const PathResolver& Resolver() const { return resolver_; }
  asio::io_context& Io() { return io_; }
  void Remove(const std::shared_ptr<Connection>& c);
  // The output the connections hold in the server, in bytes: what a peer that stops
  // reading costs it. Call on the io_context's thread.
  size_t QueuedBytes() const;
  // That and what the kernel holds in the connections' send queues.
  size_t UnsentBytes() const;
  size_t OpenConnections() const { return connections_.size(); }

  UpdateCounters& Counters() { return counters_; }
  const UpdateCounters& Counters() const { return counters_; }
  // A log line of `kind` about a peer at `address`, within the log's limit.
  void Log(const char* kind, const asio::ip::address& address, const std::string& text);
  uint64_t SuppressedLogLines() const { return log_.Suppressed(); }

 private:
  void Accept();
  // Once a second: connections whose output does not drain, and the log's windows.
  void Sweep();

  asio::io_context& io_;
  ServerOptions options_;
  PathResolver resolver_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;  // pauses accepting after a failed accept
  asio::steady_timer sweep_;
  std::set<std::shared_ptr<Connection>> connections_;
  std::unordered_map<asio::ip::address, size_t> perAddress_;
  UpdateCounters counters_;
  LogLimiter log_;
  bool stopped_ = false;
};
