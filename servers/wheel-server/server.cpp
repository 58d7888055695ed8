#include "server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "log.h"

using asio::ip::udp;

WheelServer::WheelServer(asio::io_context& io, const WheelOptions& options, WheelGame& game)
    : game_(game),
      socket_(io),
      expiry_(io),
      stats_(io),
      // A session ends at most a tenth of its timeout late (and never more than a second).
      expiryTick_(std::clamp(std::chrono::milliseconds(options.sessionTimeoutMs / 10),
                             std::chrono::milliseconds(5), std::chrono::milliseconds(1000))),
      statsInterval_(options.statsIntervalSec),
      proxy_(options.proxyProtocol),
      sendBatch_(std::clamp<size_t>(options.sendBatch, 1, 64)) {
  const udp::endpoint endpoint(asio::ip::make_address(options.listen), options.port);
  asio::error_code ec;
  socket_.open(endpoint.protocol(), ec);
  // No reuse_address: for UDP it would let a second server share the port unnoticed.
  if (!ec) socket_.bind(endpoint, ec);
  if (ec) throw std::runtime_error("cannot listen on " + DisplayEndpoint(endpoint) + ": " + ec.message());
  // A burst of heartbeats should wait in the kernel, not be dropped there; the kernel
  // caps the size at its own limit.
  asio::error_code ignored;
  socket_.set_option(asio::socket_base::receive_buffer_size(1 << 20), ignored);
  // Sends never wait: a datagram the kernel cannot take now is dropped and counted,
  // which is what UDP would do a hop later anyway.
  socket_.non_blocking(true);
  Receive();
  ScheduleExpiry();
  if (statsInterval_.count() > 0) ScheduleStats();
}

uint16_t WheelServer::Port() const {
  return socket_.local_endpoint().port();
}

void WheelServer::Receive() {
  socket_.async_receive_from(asio::buffer(buffer_), from_, [this](const asio::error_code& ec, size_t len) {
    if (stopped_ || ec == asio::error::operation_aborted) return;
    // The spins among the datagrams read now share one commit; their replies go out
    // once it is done, after the answers to the rest.
    game_.BeginBatch();
    if (ec) {
      ReceiveFailed(ec);
    } else {
      Serve(len);
    }
    // Take what is queued already without a round through the reactor; a bounded
    // number, so that the timers still get their turn under a flood.
    for (int i = 0; i < 64 && !stopped_; ++i) {
      asio::error_code e;
      const size_t n = socket_.receive_from(asio::buffer(buffer_), from_, 0, e);
      if (e == asio::error::would_block || e == asio::error::try_again) break;
      if (e) {
        ReceiveFailed(e);
        break;
      }
      Serve(n);
    }
    const Clock::time_point now = Clock::now();
    SendAll(game_.EndBatch(now), now);
    if (!stopped_) Receive();
  });
}

void WheelServer::Serve(size_t len) {
  ++traffic_.datagramsIn;
  traffic_.bytesIn += len;
  const Clock::time_point now = Clock::now();
  const uint8_t* data = buffer_.data();
  Endpoint client = from_;
  if (proxy_) {
    ProxyHeader header;
    switch (ParseProxyHeader(data, len, header)) {
      case ProxyParse::kHeader:
        if (!peers_.Learn(from_, header.client, now)) {
          ++traffic_.proxyUnknown;
          return;
        }
        client = header.client;
        data += header.length;
        len -= header.length;
        break;
      case ProxyParse::kMalformed: ++traffic_.proxyMalformed; return;
      case ProxyParse::kNone: {
        const Endpoint* known = peers_.ClientOf(from_, now);
        if (known == nullptr) {
          // Its header went to an instance that has since stopped, or it never came
          // through the balancer: the game could not tell whose it is.
          ++traffic_.proxyUnknown;
          return;
        }
        client = *known;
        break;
      }
    }
  }
  SendAll(game_.Handle(data, len, client, now), now);
}

void WheelServer::SendAll(const std::vector<Outgoing>& out, Clock::time_point now) {
  if (stopped_) return;
  if (!proxy_) {
    SendBatch(out.data(), out.size());
    return;
  }
  std::vector<Outgoing> routed;
  routed.reserve(out.size());
  for (const Outgoing& o : out) {
    // A send is traffic of the balancer's session too, which keeps the pair alive.
    const Endpoint* via = peers_.BalancerFor(o.to, now);
    if (via == nullptr) {
      ++traffic_.proxyNoRoute;
      continue;
    }
    routed.push_back(Outgoing{*via, o.bytes});
  }
  SendBatch(routed.data(), routed.size());
}

void WheelServer::SendBatch(const Outgoing* first, size_t count) {
  // A result goes to every player online: one system call per 64 datagrams instead of
  // one each (the cost per recipient is mostly the call).
  std::array<mmsghdr, 64> headers;
  std::array<iovec, 64> vectors;
  while (count > 0) {
    const size_t n = std::min(count, sendBatch_);
    for (size_t i = 0; i < n; ++i) {
      const Outgoing& o = first[i];
      vectors[i].iov_base = const_cast<uint8_t*>(o.bytes.data());
      vectors[i].iov_len = o.bytes.size();
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(o.to.data());
      headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(o.to.size());
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(socket_.native_handle(), headers.data(), static_cast<unsigned>(n), 0);
    const int err = errno;
    ++traffic_.sendCalls;
    size_t done = 0;
    if (sent > 0) {
      // A short count means the next datagram failed; the next call says why.
      done = static_cast<size_t>(sent);
      for (size_t i = 0; i < done; ++i) {
        ++traffic_.datagramsOut;
        traffic_.bytesOut += headers[i].msg_len;
      }
    } else if (err != EINTR) {
      // The first datagram failed (a full buffer, a peer's ICMP error reported on this
      // socket): it is dropped and counted, the rest are tried.
      if (traffic_.sendFailed++ == 0)
        LogLine("send to " + DisplayEndpoint(first->to) +
                " failed: " + std::error_code(err, std::generic_category()).message() +
                " (later failures are only counted)");
      done = 1;
    }
    first += done;
    count -= done;
  }
}

void WheelServer::ReceiveFailed(const asio::error_code& ec) {
  if (traffic_.receiveFailed++ == 0)
    LogLine("receive failed: " + ec.message() + " (later failures are only counted)");
}

void WheelServer::ScheduleExpiry() {
  expiry_.expires_after(expiryTick_);
  expiry_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    const Clock::time_point now = Clock::now();
    game_.Expire(now);
    // The balancer ends its client session after 30 s of silence; a pair idle far
    // longer is of no use.
    if (proxy_) peers_.Sweep(now, std::chrono::minutes(10));
    ScheduleExpiry();
  });
}

void WheelServer::ScheduleStats() {
  stats_.expires_after(statsInterval_);
  stats_.async_wait([this](const asio::error_code& ec) {
    if (ec || stopped_) return;
    if (game_.Counters().received != lastLoggedReceived_) {
      lastLoggedReceived_ = game_.Counters().received;
      LogLine("counters: " + CountersLine());
    }
    ScheduleStats();
  });
}

std::string WheelServer::CountersLine() const {
  return game_.Counters().Describe() + "; online " + std::to_string(game_.OnlineCount()) + ", sessions " +
         std::to_string(game_.SessionCount()) + ", addresses " + std::to_string(game_.Addresses().Size()) +
         "; send failures " + std::to_string(traffic_.sendFailed) + ", receive failures " +
         std::to_string(traffic_.receiveFailed) +
         (proxy_ ? "; balancer: clients " + std::to_string(peers_.Size()) + ", unknown " +
                       std::to_string(traffic_.proxyUnknown) + " (forged or clashing headers " +
                       std::to_string(peers_.Counted().conflicts) + ", strangers " +
                       std::to_string(peers_.Counted().strangers) + "), bad headers " +
                       std::to_string(traffic_.proxyMalformed) + ", no route " +
                       std::to_string(traffic_.proxyNoRoute)
                 : std::string());
}

void WheelServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  asio::error_code ignored;
  socket_.close(ignored);
  expiry_.cancel();
  stats_.cancel();
}
