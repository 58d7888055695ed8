#include "connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "server.h"
#include "server_log.h"
#include "tcp_output.h"
#include "wire/byte_order.h"
#include "wire/uFileTrans_Struc.h"

namespace {
// The client keeps ten requests outstanding; a peer that lets far more replies pile
// up unread is not a client of ours.
constexpr size_t kMaxQueuedWrites = 64;
// Blocks sent ahead are made only while fewer messages than this wait in the server:
// the socket's own buffer carries the rest of the send-ahead, and a peer that stops
// reading stops costing the server memory. Kept well below kMaxQueuedWrites, so the
// blocks a client asks for on top never cut off one that reads.
constexpr size_t kSendAheadRoom = 32;
constexpr size_t kBlockMessage = sizeof(filetrans::TFileBlock);
constexpr size_t kBlockFrame = frame::kHeaderSize + kBlockMessage;
// The slowest output a connection may keep: what the updater demands of a server.
constexpr uint64_t kDrainBytesPerSecond = 1024;

// "not reading" -> "not_reading": an ending as a metric's label.
std::string Label(const std::string& outcome) {
  std::string label = outcome;
  std::replace(label.begin(), label.end(), ' ', '_');
  return label;
}
}  // namespace

// The send-ahead window and a little more, not the megabytes the kernel grows the
// buffer to by itself, which a peer that stops reading would tie up.
int SendBufferFor(size_t sendAhead) {
  const size_t bytes = (std::min<size_t>(sendAhead, 4096) + 16) * kBlockFrame;
  return static_cast<int>(std::clamp<size_t>(bytes, 16 * 1024, 4 << 20));
}

Connection::Connection(asio::ip::tcp::socket socket, Server& server)
    : socket_(std::move(socket)),
      idle_(server.Io()),
      server_(server),
      reader_(server.Options().maxFrame),
      readBuffer_(4096) {
  asio::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (!ec) address_ = peer.address();
  peer_ = ec ? "?" : peer.address().to_string() + ":" + std::to_string(peer.port());
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  socket_.set_option(asio::socket_base::send_buffer_size(SendBufferFor(server.Options().sendAhead)), ec);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::Start() {
  lastProgress_ = std::chrono::steady_clock::now();
  drainMark_ = lastProgress_;
  WaitIdle(lastProgress_ + std::chrono::seconds(server_.Options().idleTimeoutSec));
  Read();
}

size_t Connection::UnsentBytes() {
  TcpOutput kernel;
  if (closed_ || !ReadTcpOutput(socket_.native_handle(), kernel)) kernel.queued = 0;
  return QueuedBytes() + static_cast<size_t>(kernel.queued);
}

void Connection::CheckDrain(std::chrono::steady_clock::time_point now) {
  if (closed_) return;
  TcpOutput kernel;
  if (!ReadTcpOutput(socket_.native_handle(), kernel)) return;
  const auto limit = std::chrono::seconds(server_.Options().drainTimeoutSec);
  // The mark moves whenever nothing waits, and whenever the peer has taken at least
  // the slowest rate's worth of the whole limit since it was set.
  const uint64_t enough = kDrainBytesPerSecond * server_.Options().drainTimeoutSec;
  if ((QueuedBytes() == 0 && kernel.queued == 0) || kernel.acked - drainMarkAcked_ >= enough) {
    drainMark_ = now;
    drainMarkAcked_ = kernel.acked;
    return;
  }
  if (now - drainMark_ < limit) return;
  server_.Log("not draining", address_,
              peer_ + " took " + std::to_string(kernel.acked - drainMarkAcked_) + " bytes in " +
                  std::to_string(server_.Options().drainTimeoutSec) + " s, " +
                  std::to_string(QueuedBytes() + kernel.queued) + " bytes waiting, closed");
  Close("not draining");
}

// One wait per idle period, not one per message: progress only moves lastProgress_,
// and the timer, when it fires early, waits again for the rest.
void Connection::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  idle_.expires_at(deadline);
  idle_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->closed_) return;  // closed
    const auto timeout = std::chrono::seconds(self->server_.Options().idleTimeoutSec);
    const auto due = self->lastProgress_ + timeout;
    if (due > std::chrono::steady_clock::now()) {
      self->WaitIdle(due);
      return;
    }
    self->server_.Log(
        "idle", self->address_,
        self->peer_ + " idle for " + std::to_string(self->server_.Options().idleTimeoutSec) + " s, closed");
    self->Close("idle");
  });
}

void Connection::Read() {
  socket_.async_read_some(
      asio::buffer(readBuffer_),
      [self = shared_from_this()](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); });
}

void Connection::OnRead(const asio::error_code& ec, size_t n) {
  if (closed_) return;
  if (ec) {
    Close("disconnected");
    return;
  }
  reader_.Feed(readBuffer_.data(), n);
  std::vector<uint8_t> message;
  for (;;) {
    const auto status = reader_.Next(message);
    if (status == frame::Reader::Status::kNeedMore) break;
    if (status == frame::Reader::Status::kBad) {
      server_.Log("broken frame", address_,
                  peer_ + " sent a frame of length 0 or over " + std::to_string(server_.Options().maxFrame) +
                      " bytes, closed");
      Close("broken frame");
      return;
    }
    Handle(message);
    if (closed_) return;
  }
  // The blocks asked for in this read go out together, in one read of the file and
  // one write to the socket.
  Pump(true);
  if (closed_) return;
  Flush();
  Read();
}

void Connection::Handle(const std::vector<uint8_t>& message) {
  std::string path;
  if (filetrans::DecodeFileRequest(message.data(), message.size(), path)) {
    // Requests that came before are answered first, as they arrived; nothing more
    // of the old transfer is sent ahead.
    Pump(false);
    if (!closed_) StartTransfer(path);
    return;
  }
  switch (filetrans::DecodeSignal(message.data(), message.size())) {
    case filetrans::kBlockRequest:
      // Answered after this read (Pump). Only a request for a block the file has
      // moves the transfer: asking outside a transfer, or past its end, keeps no
      // connection open.
      if (fd_ >= 0) {
        const int64_t blocks = (size_ + filetrans::kBlockDataRoom - 1) / filetrans::kBlockDataRoom;
        if (++asked_ <= blocks) lastProgress_ = std::chrono::steady_clock::now();
      }
      return;
    case filetrans::kCancelTransfer:
      Pump(false);
      if (!closed_) EndTransfer("cancelled");
      return;
    case filetrans::kTransferDone:
      Pump(false);
      if (!closed_) EndTransfer(offset_ == size_ ? "done" : "done early");
      return;
    default:
      server_.Log("malformed message", address_,
                  peer_ + " sent a message that is none of ours (id " + std::to_string(message[0]) + ", " +
                      std::to_string(message.size()) + " bytes), closed");
      Close("malformed message");
  }
}

void Connection::StartTransfer(const std::string& gbkName) {
  EndTransfer("replaced");
  const Resolved r = server_.Resolver().Resolve(gbkName);
  int fd = -1;
  struct stat st;
  std::string outcome = r.reason;
  if (r.ok) {
    fd = ::open(r.hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
      // The file is there; the server is short of descriptors. "Missing" would make
      // the updater give the file up, a closed connection makes it try again later.
      server_.Log("server busy", address_,
                  peer_ + " \"" + r.display + "\" 0 bytes server out of descriptors, closed");
      Close("server busy");
      return;
    }
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      outcome = "missing";
    } else if (st.st_size > INT32_MAX) {
      outcome = "refused: larger than 2 GiB";
    } else {
      outcome.clear();
    }
    if (!outcome.empty() && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    // A name the server does not serve, or a file it does not have: answered, but a
    // client that asks for nothing else keeps no connection open.
    if (outcome == "missing") {
      ++server_.Counters().filesMissing;
    } else {
      ++server_.Counters().requestsRefused;
    }
    server_.Log(outcome == "missing" ? "missing file" : "refused request", address_,
                peer_ + " \"" + r.display + "\" 0 bytes " + outcome);
    const auto info = filetrans::EncodeFileInfo(0, true);
    QueueAnswer(info.data(), info.size());
    return;
  }
  lastProgress_ = std::chrono::steady_clock::now();
  fd_ = fd;
  name_ = r.display;
  size_ = st.st_size;
  offset_ = 0;
  asked_ = 0;
  blocksSent_ = 0;
  const auto info = filetrans::EncodeFileInfo(static_cast<int32_t>(size_), false);
  QueueAnswer(info.data(), info.size());
}

void Connection::Pump(bool ahead) {
  if (closed_ || fd_ < 0 || offset_ >= size_) return;  // nothing asked for, or past the end
  const int64_t blocksLeft = (size_ - offset_ + filetrans::kBlockDataRoom - 1) / filetrans::kBlockDataRoom;
  // Every block asked for is sent; beyond those, up to --send-ahead more, but only
  // into room left in the output.
  const int64_t owed = asked_ - blocksSent_;
  int64_t count = std::max<int64_t>(owed, 0);
  if (ahead && QueuedMessages() < kSendAheadRoom) {
    const int64_t allowed = asked_ + static_cast<int64_t>(server_.Options().sendAhead) - blocksSent_;
    const int64_t room = static_cast<int64_t>(kSendAheadRoom - QueuedMessages());
    count = std::max(count, std::min(allowed, room));
  }
  count = std::min(count, blocksLeft);
  if (count <= 0) return;
  if (QueuedMessages() + static_cast<uint64_t>(count) > kMaxQueuedWrites) {
    server_.Log("not reading", address_, peer_ + " does not read its replies, closed");
    Close("not reading");
    return;
  }
  QueueBlocks(static_cast<size_t>(count));
}

void Connection::QueueBlocks(size_t count) {
  // The blocks are built in place in the output, their data read straight into them
  // with one read of the file for all of them.
  const size_t base = out_.size();
  out_.resize(base + count * kBlockFrame);  // zero-filled: the padding of a short last block
  const int64_t want =
      std::min<int64_t>(static_cast<int64_t>(count) * filetrans::kBlockDataRoom, size_ - offset_);
  iovec iov[kMaxQueuedWrites];  // enough: Pump never queues past kMaxQueuedWrites
  int64_t left = want;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* message = out_.data() + base + i * kBlockFrame + frame::kHeaderSize;
    const int32_t len = static_cast<int32_t>(std::min<int64_t>(filetrans::kBlockDataRoom, left));
    left -= len;
    frame::PutHeader(message - frame::kHeaderSize, static_cast<uint32_t>(kBlockMessage));
    message[0] = filetrans::kFileBlock;
    wire::PutI32(message + offsetof(filetrans::TFileBlock, DataLen), len);
    iov[i].iov_base = message + offsetof(filetrans::TFileBlock, Data);
    iov[i].iov_len = static_cast<size_t>(len);
  }
  int64_t got = 0;
  size_t first = 0;
  while (got < want) {
    const ssize_t n = ::preadv(fd_, iov + first, static_cast<int>(count - first), offset_ + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
    size_t done = static_cast<size_t>(n);
    while (first < count && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (done > 0) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  if (got < want) {
    // The announced size is a promise: rather no file than a short one. The transfer's
    // log line says how far it got.
    out_.resize(base);
    Close("shrank");
    return;
  }
  offset_ += want;
  blocksSent_ += static_cast<int64_t>(count);
  outMessages_ += count;
}

void Connection::EndTransfer(const std::string& outcome) {
  if (fd_ < 0) return;
  ++server_.Counters().transfers[Label(outcome)];
  server_.Log("transfer", address_,
              peer_ + " \"" + name_ + "\" " + std::to_string(offset_) + " of " + std::to_string(size_) +
                  " bytes " + outcome);
  ::close(fd_);
  fd_ = -1;
}

void Connection::QueueAnswer(const uint8_t* data, size_t len) {
  if (closed_) return;
  if (QueuedMessages() >= kMaxQueuedWrites) {
    server_.Log("not reading", address_, peer_ + " does not read its replies, closed");
    Close("not reading");
    return;
  }
  const size_t base = out_.size();
  out_.resize(base + frame::kHeaderSize + len);
  frame::PutHeader(out_.data() + base, static_cast<uint32_t>(len));
  std::copy(data, data + len, out_.begin() + static_cast<std::ptrdiff_t>(base + frame::kHeaderSize));
  ++outMessages_;
}

void Connection::Flush() {
  if (closed_ || writing_ || out_.empty()) return;
  // Everything queued since the last write goes in this one; the buffers swap, so
  // neither is reallocated once it has grown to its working size.
  std::swap(out_, sending_);
  sendingMessages_ = outMessages_;
  outMessages_ = 0;
  writing_ = true;
  asio::async_write(socket_, asio::buffer(sending_),
                    [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                      self->writing_ = false;
                      self->server_.Counters().bytesSent += n;
                      if (self->closed_) return;
                      if (ec) {
                        self->Close("disconnected");
                        return;
                      }
                      self->sending_.clear();
                      self->sendingMessages_ = 0;
                      // The socket took it all: there is room for more sent ahead.
                      self->Pump(true);
                      self->Flush();
                    });
}

void Connection::Close(const std::string& outcome) {
  if (closed_) return;
  const bool waiting = UnsentBytes() > 0;
  closed_ = true;
  ++server_.Counters().closed[Label(outcome)];
  EndTransfer(outcome);
  asio::error_code ignored;
  // Output still waiting would stay with the kernel after the close, an orphan it
  // keeps retrying for minutes to a peer that does not take it: drop it (a reset).
  if (waiting) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  idle_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  server_.Remove(shared_from_this());
}
