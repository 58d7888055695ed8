// Writes a download's chunks to its file, and takes their manifest digest when asked,
// on a thread of its own while the transfer goes on. A transfer is bound by round
// trips, not by the processor: done on the receive thread, every write and every
// digested chunk would hold up the next block request, and with it the transfer.
//
// One stream at a time: Begin, Feed the chunks in order, Flush (every chunk written;
// the file may be closed then), and End (the stream is whole: its digest follows) or
// Drop (abandoned: no digest). Wait gives the digest of the last stream that ended.
// Begin, Feed, Flush, End and Drop come from one thread at a time (the transfer's,
// under its lock); Wait may come from another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uFileDigest.h"

class TDownloadWriter {
 public:
  // Writes all of the bytes, or says it could not.
  using WriteFn = std::function<bool(const uint8_t* data, size_t len)>;

  TDownloadWriter() = default;
  ~TDownloadWriter();
  TDownloadWriter(const TDownloadWriter&) = delete;
  TDownloadWriter& operator=(const TDownloadWriter&) = delete;

  // Chunks held at most before Feed waits for the writes to catch up.
  static constexpr size_t kMaxQueued = 64;

  // A new stream written through `write`, digested when `digest`. What an earlier
  // stream left is dropped first.
  void Begin(WriteFn write, bool digest);
  // Takes the bytes of `chunk`, in order after those fed before; `chunk` is left
  // empty, with room for the next chunk. After a failed write the rest is not written.
  void Feed(std::vector<uint8_t>& chunk);
  // Waits until every chunk fed has been written (or given up after a failed write):
  // no write is under way when it returns. False when a write of the stream failed.
  bool Flush();
  // Whether a write of the stream has failed, without waiting.
  bool Failed() const { return failed_.load(); }
  // The stream is whole: its digest follows once every chunk has been digested.
  void End();
  // The stream is abandoned: nothing more is written, no write is under way when it
  // returns, and Wait gives no digest for it.
  void Drop();
  // The digest of the stream that ended last, once it is taken; no value when the
  // stream was dropped or not digested, none has begun, or the digest library failed.
  std::optional<std::string> Wait();

 private:
  void Run();
  void DiscardQueued();  // under m_

  std::mutex m_;
  std::condition_variable work_;  // to the worker: chunks queued, or an end
  std::condition_variable done_;  // from the worker: a chunk done, or the digest ready
  std::deque<std::vector<uint8_t>> queued_;
  std::vector<std::vector<uint8_t>> spare_;  // emptied chunks, for Feed to hand back
  WriteFn write_;
  TManifestDigest digest_;
  bool digesting_ = false;
  bool busy_ = false;   // the worker is writing or digesting a chunk outside the lock
  bool ended_ = false;  // End was called for the current stream
  bool ready_ = true;   // `result_` holds what Wait gives
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::optional<std::string> result_;
  std::thread thread_;  // started with the first stream
};
