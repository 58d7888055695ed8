// The wheel game on a UDP socket: receives datagrams, hands them to the game, sends
// what it returns, and ends silent sessions on a timer. One thread, one socket.
//
// Behind a balancer that speaks the PROXY protocol (--proxy-protocol) every datagram
// comes from the balancer: the first of each of its client sessions carries a header
// naming the player's address, and the server keeps the pair, so that the game sees
// the player's address and its answers go back to the balancer's port for that player.
#pragma once

#include <asio.hpp>

#include <array>
#include <cstdint>

#include "options.h"
#include "proxy_header.h"
#include "wheel_game.h"

class WheelServer {
 public:
  // Binds the socket (throws std::runtime_error naming the address when it cannot)
  // and starts receiving.
  WheelServer(asio::io_context& io, const WheelOptions& options, WheelGame& game);
  uint16_t Port() const;
  // Closes the socket and cancels the timers; io_context::run then returns.
  void Stop();

  // The game's counters and the server's own, for the log.
  std::string CountersLine() const;

  // Sends datagrams the game produced outside a request (another instance's result).
  void SendAll(const std::vector<Outgoing>& out, Clock::time_point now);

  // The socket's side of the counters.
  struct Traffic {
    uint64_t datagramsIn = 0, bytesIn = 0;
    uint64_t datagramsOut = 0, bytesOut = 0;  // taken by the kernel
    uint64_t sendFailed = 0, receiveFailed = 0;
    uint64_t sendCalls = 0;  // system calls that sent them (several datagrams a call)
    // Behind the balancer: datagrams of no known client and with a broken header, and
    // answers for a client the balancer no longer has a port for.
    uint64_t proxyUnknown = 0, proxyMalformed = 0, proxyNoRoute = 0;
  };
  const Traffic& Counted() const { return traffic_; }

 private:
  void Receive();
  void Serve(size_t len);
  void SendBatch(const Outgoing* first, size_t count);
  void ReceiveFailed(const asio::error_code& ec);
  void ScheduleExpiry();
  void ScheduleStats();

  WheelGame& game_;
  asio::ip::udp::socket socket_;
  asio::steady_timer expiry_;
  asio::steady_timer stats_;
  std::chrono::milliseconds expiryTick_;
  std::chrono::seconds statsInterval_;
  // Larger than any record, so that a longer datagram arrives long enough to be seen
  // as oversized even when the kernel cuts it to the buffer.
  std::array<uint8_t, 512> buffer_{};
  asio::ip::udp::endpoint from_;
  Traffic traffic_;
  uint64_t lastLoggedReceived_ = 0;
  bool stopped_ = false;
  bool proxy_ = false;
  size_t sendBatch_ = 64;
  ProxyPeers peers_;
};
