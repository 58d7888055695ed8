// One client connection: reads framed messages, answers a file request with its size,
// each block request with the next block, and keeps one transfer at a time. After the
// size it may send up to --send-ahead blocks beyond those asked for, while the socket
// takes them. A connection whose transfer does not move for --idle-timeout, or whose
// output the peer does not take for --drain-timeout, is closed: a slot and the
// kernel's memory are for clients that download.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wire/framing.h"

class Server;

// The kernel's send buffer a connection asks for, in bytes (the kernel doubles it for
// its own bookkeeping).
int SendBufferFor(size_t sendAhead);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, Server& server);
  ~Connection();
  void Start();
  // Closes the connection; the transfer under way ends with `outcome`.
  void Close(const std::string& outcome);
  // Bytes this connection holds for its socket: written or waiting to be.
  size_t QueuedBytes() const { return out_.size() + sending_.size(); }
  // That and what the kernel holds in the socket's send queue.
  size_t UnsentBytes();
  const asio::ip::address& Address() const { return address_; }
  // Closes the connection when the peer has taken less than 1 KiB/s of its output
  // over --drain-timeout while output waited. The server calls it once a second.
  void CheckDrain(std::chrono::steady_clock::time_point now);

 private:
  void Read();
  void OnRead(const asio::error_code& ec, size_t n);
  void WaitIdle(std::chrono::steady_clock::time_point deadline);
  void Handle(const std::vector<uint8_t>& message);
  void StartTransfer(const std::string& gbkName);
  // Queues the blocks that are due: every block asked for and, with `ahead`, the
  // blocks sent ahead while the output has room.
  void Pump(bool ahead);
  void QueueBlocks(size_t count);
  void EndTransfer(const std::string& outcome);
  // Queues an answer the client asked for; a client that lets too many pile up unread
  // is closed.
  void QueueAnswer(const uint8_t* data, size_t len);
  size_t QueuedMessages() const { return outMessages_ + sendingMessages_; }
  // Hands everything queued to the socket in one write, unless a write is under way.
  void Flush();

  asio::ip::tcp::socket socket_;
  asio::steady_timer idle_;
  Server& server_;
  asio::ip::address address_;
  std::string peer_;
  frame::Reader reader_;
  std::vector<uint8_t> readBuffer_;
  // The last request that moved a transfer: the idle time-out runs from here.
  std::chrono::steady_clock::time_point lastProgress_;
  // Since when the output has waited, and what the peer had acknowledged then.
  std::chrono::steady_clock::time_point drainMark_;
  uint64_t drainMarkAcked_ = 0;
  // Whole frames waiting for the socket, and the frames of the write under way.
  std::vector<uint8_t> out_;
  size_t outMessages_ = 0;
  std::vector<uint8_t> sending_;
  size_t sendingMessages_ = 0;
  bool writing_ = false;
  bool closed_ = false;

  // The transfer under way.
  int fd_ = -1;
  std::string name_;
  int64_t size_ = 0;
  int64_t offset_ = 0;      // bytes queued so far
  int64_t asked_ = 0;       // block requests received
  int64_t blocksSent_ = 0;  // blocks queued
};
