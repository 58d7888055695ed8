// A plain blocking client of the update server, for its tests and its load benchmark:
// it fetches files the way the updater does (ten block requests ahead, one more per
// block, TransferDone at the end). Blocks a server sends ahead of the requests are
// taken like any other: the requests that follow only let it send further.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/framing.h"
#include "wire/uFileTrans_Struc.h"

class Client {
 public:
  // `address` in host byte order: 127.0.0.1 unless a test runs beside others on
  // another loopback address; `source`, when given, the address to connect from;
  // `receiveBuffer`, when given, the socket's receive buffer (a small one makes a peer
  // that stops reading fill up soon).
  explicit Client(uint16_t port, uint32_t address = INADDR_LOOPBACK, uint32_t source = INADDR_ANY,
                  int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != INADDR_ANY) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(source);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Whether the server ended the connection (a close, or a reset) within `ms`, seen
  // without reading: a peer that does not read never sees a close queued behind the
  // data it has not taken, only a reset.
  bool EndedWithoutReading(int ms) {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  // True once the server (or whatever stands between) closed the connection.
  bool closed() const { return closed_; }

  void SendRaw(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  template <class A>
  void Send(const A& message) {
    SendRaw(frame::Encode(message.data(), message.size()));
  }
  void Request(const std::string& path) { Send(filetrans::EncodeFileRequest(path)); }
  void Signal(uint8_t id) { Send(filetrans::EncodeSignal(id)); }

  // The next message, or false when none comes within `ms` or the server closed.
  bool Receive(std::vector<uint8_t>& message, int ms = 5000) {
    for (;;) {
      const auto s = reader_.Next(message);
      if (s == frame::Reader::Status::kMessage) return true;
      if (s == frame::Reader::Status::kBad) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return false;
      uint8_t buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      reader_.Feed(buf, static_cast<size_t>(n));
    }
  }
  // True when the server closes the connection within `ms`.
  bool ClosedWithin(int ms) {
    std::vector<uint8_t> m;
    while (Receive(m, ms)) {
    }
    return closed_;
  }

  // Fetches a file the way the updater does: ten requests ahead, one more per block.
  // Returns false when the server says it is missing; `bytes` gets the data.
  bool Fetch(const std::string& path, std::string& bytes) {
    Request(path);
    std::vector<uint8_t> m;
    filetrans::TFileInfo info;
    if (!Receive(m) || !filetrans::DecodeFileInfo(m.data(), m.size(), info)) return false;
    if (info.Missing) return false;
    return ReceiveFile(info.FileSize, bytes);
  }
  // The rest of a fetch once the server has announced `size`: the requests, the blocks
  // (each appended in order) and TransferDone.
  bool ReceiveFile(int32_t size, std::string& bytes) {
    bytes.clear();
    blockLengths_.clear();
    int32_t requested = 0;
    auto request = [&] {
      // Never more requests than the file has bytes, as the updater counts them.
      if (requested < size) {
        Signal(filetrans::kBlockRequest);
        ++requested;
      }
    };
    for (int i = 0; i < 10; ++i) request();
    std::vector<uint8_t> m;
    filetrans::TFileBlock block;
    while (static_cast<int64_t>(bytes.size()) < size) {
      if (pauseMs_ > 0 && !blockLengths_.empty() && blockLengths_.size() % pauseEvery_ == 0) {
        ::poll(nullptr, 0, pauseMs_);
      }
      if (!Receive(m) || !filetrans::DecodeFileBlock(m.data(), m.size(), block) ||
          !filetrans::BlockDataLenValid(block)) {
        return false;
      }
      bytes.append(reinterpret_cast<const char*>(block.Data), static_cast<size_t>(block.DataLen));
      blockLengths_.push_back(block.DataLen);
      if (static_cast<int64_t>(bytes.size()) < size) request();
    }
    Signal(filetrans::kTransferDone);
    return true;
  }
  // The data lengths of the last fetch's blocks, in order.
  const std::vector<int32_t>& BlockLengths() const { return blockLengths_; }
  // A slow reader: a pause of `ms` before every `every`-th block a fetch reads.
  void PauseWhileReading(size_t every, int ms) {
    pauseEvery_ = every;
    pauseMs_ = ms;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  frame::Reader reader_{4096};
  std::vector<int32_t> blockLengths_;
  size_t pauseEvery_ = 1;
  int pauseMs_ = 0;
};
