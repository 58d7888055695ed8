// A plain blocking UDP socket on a loopback address (127.0.0.1 unless told) for the
// tests of the real server: sends datagrams to it and waits a bounded time for what
// comes back. Other loopback addresses (127.0.0.66) play other machines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "wire/uGyrelot_Struc.h"

// Each instance owns one UDP descriptor, closed in the destructor; replies are read from that same
// descriptor, so a test that needs several source addresses makes several clients.
class UdpClient {
 public:
  explicit UdpClient(uint16_t serverPort, const char* localAddress = "127.0.0.1",
                     const char* serverAddress = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, localAddress, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // server_ starts zeroed by its member initializer, so only family, port (in network byte
    // order) and address need setting.
    server_.sin_family = AF_INET;
    server_.sin_port = htons(serverPort);
    ::inet_pton(AF_INET, serverAddress, &server_.sin_addr);
  }
  // fd_ stays -1 when socket() failed, and only a real descriptor is closed.
  ~UdpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted because two copies would close the same descriptor twice.
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  int fd() const { return fd_; }

  void Send(const uint8_t* data, size_t len) {
    ::sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
  }
  template <size_t N>
  void Send(const std::array<uint8_t, N>& record) {
    Send(record.data(), N);
  }
  void Send(const std::vector<uint8_t>& bytes) { Send(bytes.data(), bytes.size()); }

  // The next datagram, or false after `timeoutMs`.
  bool Receive(std::vector<uint8_t>& out, int timeoutMs) {
    // poll returns 0 on time-out and -1 on error, and both are reported as no datagram.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    // 65536 bytes holds any UDP payload, so recv never cuts a datagram short. The buffer is then
    // shrunk to the received length.
    out.resize(65536);
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n < 0) return false;
    out.resize(static_cast<size_t>(n));
    return true;
  }

  // Waits for a datagram with `msgId`, skipping others (result broadcasts).
  bool ReceiveId(int32_t msgId, std::vector<uint8_t>& out, int timeoutMs) {
    // The deadline is fixed once, so datagrams that are skipped use up the same time budget
    // instead of restarting it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Receive(out, static_cast<int>(left.count()))) return false;
      // A datagram whose id does not match, such as a result broadcast, is thrown away, and the
      // wait goes on with the time that is left.
      if (wheel::RecogniseReply(out.data(), out.size()) == msgId) return true;
    }
  }

  wheel::TWheelLoginReply Login(int32_t userId, const std::string& name, int timeoutMs = 3000) {
    Send(wheel::Encode(wheel::MakeLoginRequest(userId, name)));
    std::vector<uint8_t> bytes;
    wheel::TWheelLoginReply reply;
    reply.ResultCode = 255;  // stays so when nothing came
    if (ReceiveId(wheel::WHEEL_LOGIN_REPLY, bytes, timeoutMs))
      wheel::Decode(bytes.data(), bytes.size(), reply);
    return reply;
  }

  wheel::TWheelStartReply Start(int32_t userId, int32_t sessionId, int timeoutMs = 3000) {
    Send(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_START, userId, sessionId)));
    std::vector<uint8_t> bytes;
    wheel::TWheelStartReply reply;
    // As in Login, 255 marks a reply that never came within the time-out.
    reply.ResultCode = 255;
    if (ReceiveId(wheel::WHEEL_START_REPLY, bytes, timeoutMs))
      wheel::Decode(bytes.data(), bytes.size(), reply);
    return reply;
  }

 private:
  int fd_ = -1;
  sockaddr_in server_{};
};
