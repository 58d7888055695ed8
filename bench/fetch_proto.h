// The update protocol's download side with nothing around it, for the transfer
// benchmarks' reference clients (native_fetch on Linux, win_fetch.exe under Wine):
// it asks as the updater asks (ten block requests at once, then one more per block
// received, never more requests than the file has bytes, TransferDone after the last
// block) and keeps no file: it counts the bytes and folds them into a CRC-32, which
// the benchmark scripts compare with the CRC-32 of the served file.
//
// The caller owns the socket: it sends what Begin and Feed put into `out`, and feeds
// every byte it receives. All the requests one Feed earns leave in one send; the
// count of requests outstanding is the same as if each left on its own.
#pragma once

#include <array>
#include <charconv>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wire/byte_order.h"
#include "wire/framing.h"
#include "wire/uFileTrans_Struc.h"

namespace fetchproto {

// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320), eight bytes a step.
class Crc32 {
 public:
  Crc32() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table_[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int t = 1; t < 8; ++t) table_[t][i] = (table_[t - 1][i] >> 8) ^ table_[0][table_[t - 1][i] & 0xFF];
    }
  }
  void Reset() { crc_ = 0xFFFFFFFFu; }
  void Add(const uint8_t* p, size_t n) {
    uint32_t c = crc_;
    while (n >= 8) {
      const uint32_t lo = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
      c = table_[7][lo & 0xFF] ^ table_[6][(lo >> 8) & 0xFF] ^ table_[5][(lo >> 16) & 0xFF] ^ table_[4][lo >> 24] ^
          table_[3][p[4]] ^ table_[2][p[5]] ^ table_[1][p[6]] ^ table_[0][p[7]];
      p += 8;
      n -= 8;
    }
    while (n--) c = table_[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    crc_ = c;
  }
  uint32_t Value() const { return crc_ ^ 0xFFFFFFFFu; }

 private:
  uint32_t table_[8][256];
  uint32_t crc_ = 0xFFFFFFFFu;
};

class Fetch {
 public:
  enum class State { kIdle, kWaitInfo, kReceiving, kDone, kMissing, kBroken };

  // Starts a download of `name` (GBK, backslashes): the FileRequest goes into `out`.
  void Begin(std::string_view name, std::vector<uint8_t>& out) {
    state_ = State::kWaitInfo;
    size_ = 0;
    received_ = 0;
    requested_ = 0;
    partial_ = 0;
    why_.clear();
    crc_.Reset();
    const auto request = filetrans::EncodeFileRequest(name);
    AppendFrame(out, request.data(), request.size());
  }

  // Takes received bytes; appends to `out` the requests (and at the end TransferDone)
  // they earn. Bytes after the end of the transfer are a broken peer.
  State Feed(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
    while (len > 0 && (state_ == State::kWaitInfo || state_ == State::kReceiving)) {
      if (partial_ == 0 && len >= frame::kHeaderSize) {
        // The common case: a whole message in the buffer, read where it lies.
        const uint32_t mlen = wire::GetU32(data);
        if (mlen == 0 || mlen > kMaxMessage) return Broken("a frame of length " + std::to_string(mlen));
        if (len >= frame::kHeaderSize + mlen) {
          Message(data + frame::kHeaderSize, mlen, out);
          data += frame::kHeaderSize + mlen;
          len -= frame::kHeaderSize + mlen;
          continue;
        }
      }
      // A message cut between receives: gathered here first.
      size_t want = frame::kHeaderSize;
      if (partial_ >= frame::kHeaderSize) {
        const uint32_t mlen = wire::GetU32(pending_.data());
        if (mlen == 0 || mlen > kMaxMessage) return Broken("a frame of length " + std::to_string(mlen));
        want += mlen;
      }
      const size_t take = want - partial_ < len ? want - partial_ : len;
      std::memcpy(pending_.data() + partial_, data, take);
      partial_ += take;
      data += take;
      len -= take;
      if (partial_ == want && want > frame::kHeaderSize) {
        partial_ = 0;
        Message(pending_.data() + frame::kHeaderSize, want - frame::kHeaderSize, out);
      }
    }
    if (len > 0 && state_ == State::kDone) return Broken("bytes after the last block");
    return state_;
  }

  State state() const { return state_; }
  int64_t Size() const { return size_; }
  int64_t Received() const { return received_; }
  uint32_t Crc() const { return crc_.Value(); }
  const std::string& Why() const { return why_; }

 private:
  static constexpr uint32_t kMaxMessage = sizeof(filetrans::TFileBlock);

  static void AppendFrame(std::vector<uint8_t>& out, const uint8_t* message, size_t len) {
    uint8_t header[frame::kHeaderSize];
    frame::PutHeader(header, static_cast<uint32_t>(len));
    out.insert(out.end(), header, header + frame::kHeaderSize);
    out.insert(out.end(), message, message + len);
  }
  void Signal(uint8_t id, std::vector<uint8_t>& out) {
    const auto s = filetrans::EncodeSignal(id);
    AppendFrame(out, s.data(), s.size());
  }
  void Request(std::vector<uint8_t>& out) {
    if (requested_ >= size_) return;
    Signal(filetrans::kBlockRequest, out);
    ++requested_;
  }
  State Broken(std::string why) {
    state_ = State::kBroken;
    why_ = std::move(why);
    return state_;
  }

  void Message(const uint8_t* m, size_t len, std::vector<uint8_t>& out) {
    if (state_ == State::kWaitInfo) {
      filetrans::TFileInfo info;
      if (!filetrans::DecodeFileInfo(m, len, info)) {
        Broken("a message of " + std::to_string(len) + " bytes instead of FileInfo");
        return;
      }
      if (info.Missing) {
        state_ = State::kMissing;
        return;
      }
      if (info.FileSize < 0) {
        Broken("a negative file size");
        return;
      }
      size_ = info.FileSize;
      state_ = State::kReceiving;
      if (size_ == 0) {
        Finish(out);
        return;
      }
      for (int i = 0; i < 10; ++i) Request(out);
      return;
    }
    // Receiving: a FileBlock of the fixed size, its length in 0..880 and within the file.
    if (len != sizeof(filetrans::TFileBlock) || m[0] != filetrans::kFileBlock) {
      Broken("a message of " + std::to_string(len) + " bytes instead of FileBlock");
      return;
    }
    const int32_t n = wire::GetI32(m + offsetof(filetrans::TFileBlock, DataLen));
    if (n < 0 || n > filetrans::kBlockDataRoom || n > size_ - received_) {
      Broken("a block of " + std::to_string(n) + " bytes at " + std::to_string(received_) + " of " +
             std::to_string(size_));
      return;
    }
    crc_.Add(m + offsetof(filetrans::TFileBlock, Data), static_cast<size_t>(n));
    received_ += n;
    if (received_ == size_) {
      Finish(out);
      return;
    }
    Request(out);
  }
  void Finish(std::vector<uint8_t>& out) {
    Signal(filetrans::kTransferDone, out);
    state_ = State::kDone;
  }

  State state_ = State::kIdle;
  int64_t size_ = 0;
  int64_t received_ = 0;
  int64_t requested_ = 0;
  std::array<uint8_t, frame::kHeaderSize + kMaxMessage> pending_{};
  size_t partial_ = 0;
  std::string why_;
  Crc32 crc_;
};

// The reference clients' command line: --repeat N, --timeout-ms N, then host, port
// and the files. Returns -1 to go on, or the exit code (0 after --help).
struct Arguments {
  long repeat = 1;
  long timeoutMs = 30000;
  std::vector<std::string> rest;
};

inline bool Number(const char* text, long& out, long min, long max) {
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end && out >= min && out <= max;
}

inline int ParseArguments(const char* program, const char* usage, int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (a == "--repeat" || a == "--timeout-ms") {
      long& target = a == "--repeat" ? args.repeat : args.timeoutMs;
      if (i + 1 >= argc || !Number(argv[++i], target, 1, 1000000000)) {
        std::fprintf(stderr, "%s: %s needs a positive number\n", program, a.c_str());
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n%s", program, a.c_str(), usage);
      return 2;
    } else {
      args.rest.push_back(a);
    }
  }
  if (args.rest.size() < 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  return -1;
}

}  // namespace fetchproto
