// The manifest digest of a download, taken on a thread of its own while the transfer
// goes on. A transfer is bound by round trips, not by the processor, so the digest
// runs beside it at no cost in time; taken on the receive thread it would hold up the
// next block request for every chunk digested.
//
// One stream at a time: Begin, Feed the chunks in order, then End (the stream is whole)
// or Drop (it is abandoned); Wait gives the digest of the last stream that ended. Begin,
// Feed, End and Drop come from one thread (the transfer's, under its lock); Wait may
// come from another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uFileDigest.h"

class TDigestWorker {
 public:
  TDigestWorker() = default;
  ~TDigestWorker();
  TDigestWorker(const TDigestWorker&) = delete;
  TDigestWorker& operator=(const TDigestWorker&) = delete;

  // Chunks held at most before Feed waits for the digest to catch up.
  static constexpr size_t kMaxQueued = 64;

  // A new stream; what an earlier one left unfinished is dropped.
  void Begin();
  // Takes the bytes of `chunk` (in order after those fed before); `chunk` is left
  // empty, with room for the next chunk.
  void Feed(std::vector<uint8_t>& chunk);
  // The stream is whole; its digest follows once every chunk has been digested.
  void End();
  // The stream is abandoned: Wait gives no digest for it.
  void Drop();
  // The digest of the stream that ended last, once it is taken; no value when the
  // stream was dropped, none has begun, or the digest library failed.
  std::optional<std::string> Wait();

 private:
  void Run();
  void DiscardQueued();  // under m_

  std::mutex m_;
  std::condition_variable work_;  // to the worker: chunks queued, or an end
  std::condition_variable done_;  // from the worker: a chunk taken, or the digest ready
  std::deque<std::vector<uint8_t>> queued_;
  std::vector<std::vector<uint8_t>> spare_;  // emptied chunks, for Feed to hand back
  TManifestDigest digest_;
  bool busy_ = false;   // the worker is feeding `digest_` outside the lock
  bool ended_ = false;  // End was called for the current stream
  bool ready_ = true;   // `result_` holds what Wait gives
  bool stopping_ = false;
  std::optional<std::string> result_;
  std::thread thread_;  // started with the first stream
};
