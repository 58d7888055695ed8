/*
 * Runs one worker thread, started by the first Begin. The worker takes the chunks Feed queues,
 * writes each through write_, and feeds it to the digest outside the mutex while busy_ is set; it
 * then returns the emptied buffer to spare_ for Feed to reuse. work_ wakes the worker for new
 * chunks, an end or shutdown. done_ wakes callers waiting for room in the queue, for no chunk in
 * hand, or for the digest. ready_ and result_ carry End's outcome to Wait. Drop sets ready_ with
 * no result, so Wait does not block on an abandoned stream.
 */
#include "uDownloadWriter.h"

#include "win/callback_guard.h"

TDownloadWriter::~TDownloadWriter() {
  {
    std::lock_guard<std::mutex> lock(m_);
    // stopping_ is set under the lock so that the worker's wait sees it. The worker then returns
    // at once, even with chunks still queued.
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TDownloadWriter::DiscardQueued() {
  while (!queued_.empty()) {
    // Cleared buffers keep their capacity, which Feed reuses.
    queued_.front().clear();
    spare_.push_back(std::move(queued_.front()));
    queued_.pop_front();
  }
}

void TDownloadWriter::Begin(WriteFn write, bool digest) {
  std::unique_lock<std::mutex> lock(m_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  DiscardQueued();
  // A chunk of the earlier stream may still be in hand: it finishes first.
  done_.wait(lock, [this] { return !busy_; });
  write_ = std::move(write);
  digesting_ = digest;
  if (digesting_) digest_.Reset();
  failed_ = false;
  ended_ = false;
  // ready_ false makes Wait block until the worker handles End. Without digesting, result_ stays
  // empty.
  ready_ = false;
  result_.reset();
}

void TDownloadWriter::Feed(std::vector<uint8_t>& chunk) {
  if (chunk.empty()) return;
  std::unique_lock<std::mutex> lock(m_);
  // At 64 queued chunks Feed blocks until the worker takes one.
  done_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
  std::vector<uint8_t> next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  } else {
    // With no spare buffer, the caller gets a fresh one with the capacity of the chunk it handed
    // in.
    next.reserve(chunk.capacity());
  }
  queued_.push_back(std::move(chunk));
  chunk = std::move(next);
  lock.unlock();
  work_.notify_one();
}

bool TDownloadWriter::Flush() {
  std::unique_lock<std::mutex> lock(m_);
  // The queue is empty and no chunk is in hand, so every chunk fed has been written or skipped.
  done_.wait(lock, [this] { return queued_.empty() && !busy_; });
  return !failed_;
}

void TDownloadWriter::End() {
  {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
  }
  work_.notify_one();
}

void TDownloadWriter::Drop() {
  {
    std::unique_lock<std::mutex> lock(m_);
    DiscardQueued();
    done_.wait(lock, [this] { return !busy_; });
    write_ = nullptr;
    ended_ = false;
    result_.reset();
    ready_ = true;
  }
  done_.notify_all();
}

std::optional<std::string> TDownloadWriter::Wait() {
  std::unique_lock<std::mutex> lock(m_);
  done_.wait(lock, [this] { return ready_; });
  return result_;
}

void TDownloadWriter::Run() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    // An end wakes the worker only while !ready_, so its digest is taken once, and only after the
    // queue has drained.
    work_.wait(lock, [this] { return stopping_ || !queued_.empty() || (ended_ && !ready_); });
    if (stopping_) return;
    if (!queued_.empty()) {
      std::vector<uint8_t> chunk = std::move(queued_.front());
      queued_.pop_front();
      busy_ = true;
      // Whether to write is decided under the lock. After a failure the remaining chunks are
      // neither written nor digested, yet they are still recycled.
      const bool write = !failed_ && write_;
      lock.unlock();
      // Outside the lock; the stream's fields are not changed while busy_ is set. A
      // write that throws (out of memory) fails the stream like one that returns false:
      // an exception must not end the thread, and with it the program.
      const bool ok = winapp::Guard(
          [&] {
            if (write && !write_(chunk.data(), chunk.size())) return false;
            if (digesting_ && !failed_) digest_.Feed(chunk.data(), chunk.size());
            return true;
          },
          [](const std::exception&) { return false; });
      // failed_ is atomic, so Failed can read it without the lock.
      if (!ok) failed_ = true;
      lock.lock();
      busy_ = false;
      chunk.clear();
      spare_.push_back(std::move(chunk));
      done_.notify_all();
      continue;
    }
    // Ended, and every chunk is in.
    if (digesting_ && !failed_) {
      winapp::Guard([&] { result_ = digest_.Finish(); }, [&](const std::exception&) { failed_ = true; });
    }
    // ready_ is set even when no digest was taken, with result_ left empty.
    ready_ = true;
    ended_ = false;
    done_.notify_all();
  }
}
