#include "server.h"

#include "connection.h"
#include "server_log.h"

namespace {
// Every reason a connection can close for, and every other outcome a transfer can end
// with, so that each series exists (at 0) from the start and a graph or an alert has
// something to read.
const char* const kCloseReasons[] = {"disconnected",      "idle",        "not_reading",
                                     "not_draining",      "shrank",      "broken_frame",
                                     "malformed_message", "server_busy", "stopped"};
const char* const kTransferEndings[] = {"done", "done_early", "cancelled", "replaced"};
}  // namespace

Server::Server(asio::io_context& io, const ServerOptions& options)
    : io_(io),
      options_(options),
      resolver_(options.root),
      acceptor_(io),
      retry_(io),
      sweep_(io),
      log_(LogLine, options.logLimit, std::chrono::seconds(10)) {
  for (const char* reason : kCloseReasons) {
    counters_.closed[reason] = 0;
    counters_.transfers[reason] = 0;  // a transfer under way ends with its connection
  }
  for (const char* outcome : kTransferEndings) counters_.transfers[outcome] = 0;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.listen), options.port);
  acceptor_.open(endpoint.protocol());
  // A restarted server takes its port back at once, whatever its old connections do.
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  Accept();
  Sweep();
}

uint16_t Server::Port() const {
  return acceptor_.local_endpoint().port();
}

size_t Server::QueuedBytes() const {
  size_t bytes = 0;
  for (const auto& c : connections_) bytes += c->QueuedBytes();
  return bytes;
}

size_t Server::UnsentBytes() const {
  size_t bytes = 0;
  for (const auto& c : connections_) bytes += c->UnsentBytes();
  return bytes;
}

void Server::Log(const char* kind, const asio::ip::address& address, const std::string& text) {
  log_.Line(kind, text, std::chrono::steady_clock::now(), address.to_string());
}

void Server::Remove(const std::shared_ptr<Connection>& c) {
  if (connections_.erase(c) == 0) return;
  const auto it = perAddress_.find(c->Address());
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

void Server::Accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (stopped_) return;
    if (!ec) {
      asio::error_code peerEc;
      const auto peer = socket.remote_endpoint(peerEc);
      const std::string who = peerEc ? "?" : peer.address().to_string() + ":" + std::to_string(peer.port());
      size_t& fromThere = perAddress_[peer.address()];
      std::string refusal;
      if (connections_.size() >= options_.maxConnections) {
        ++counters_.refusedServerFull;
        refusal = "already " + std::to_string(connections_.size()) + " connections";
      } else if (options_.maxConnectionsPerIp > 0 && fromThere >= options_.maxConnectionsPerIp) {
        ++counters_.refusedAddressFull;
        refusal = "already " + std::to_string(fromThere) + " connections from its address";
      }
      if (!refusal.empty()) {
        if (fromThere == 0) perAddress_.erase(peer.address());
        Log("refused connection", peer.address(), "refused connection from " + who + ": " + refusal);
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        ++fromThere;
        ++counters_.accepted;
        auto c = std::make_shared<Connection>(std::move(socket), *this);
        connections_.insert(c);
        c->Start();
      }
    } else if (ec == asio::error::operation_aborted) {
      return;
    } else if (ec != asio::error::connection_aborted) {
      // Out of descriptors or memory: the pending connection stays in the backlog, so
      // accepting again at once would fail again at once. Wait a little instead.
      LogLine("accept failed: " + ec.message() + "; retrying in 100 ms");
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](const asio::error_code& waitEc) {
        if (!waitEc && !stopped_) Accept();
      });
      return;
    }
    Accept();
  });
}

void Server::Sweep() {
  sweep_.expires_after(std::chrono::seconds(1));
  sweep_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    const auto now = std::chrono::steady_clock::now();
    auto all = connections_;  // a check may close and remove its connection
    for (const auto& c : all) c->CheckDrain(now);
    log_.Flush(now);
    Sweep();
  });
}

void Server::Stop() {
  if (stopped_) return;
  stopped_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  sweep_.cancel();
  auto all = connections_;
  for (const auto& c : all) c->Close("stopped");
  connections_.clear();
  perAddress_.clear();
  log_.Flush(std::chrono::steady_clock::now(), true);
}
