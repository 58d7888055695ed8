/*
 * Keeps one window per (kind, who) key, begun by that key's first line; Line writes or counts, and
 * Close turns a window's count into one summary line, either when a later Line finds the window
 * over or from Flush.
 */
#include "log_limiter.h"

LogLimiter::LogLimiter(Sink sink, size_t perWindow, std::chrono::milliseconds window)
    : sink_(std::move(sink)), perWindow_(perWindow), window_(window) {}

void LogLimiter::Line(const std::string& kind, const std::string& text, Clock::time_point now,
                      const std::string& who) {
  if (!sink_) return;
  if (perWindow_ == 0) {
    sink_(text);
    return;
  }
  const Key key(kind, who);
  auto it = kinds_.find(key);
  if (it == kinds_.end()) {
    it = kinds_.emplace(key, Kind{now, 0, 0}).first;
  } else if (now - it->second.start >= window_) {
    Close(key, it->second);
    it->second = Kind{now, 0, 0};
  }
  Kind& k = it->second;
  if (k.written < perWindow_) {
    ++k.written;
    sink_(text);
  } else {
    ++k.suppressed;
    ++suppressedTotal_;
  }
}

void LogLimiter::Flush(Clock::time_point now, bool all) {
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (all || now - it->second.start >= window_) {
      Close(it->first, it->second);
      // Erasing closed windows keeps the map to keys that are still logging.
      it = kinds_.erase(it);
    } else {
      ++it;
    }
  }
}

void LogLimiter::Close(const Key& key, Kind& k) {
  if (k.suppressed == 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
  sink_(std::to_string(k.suppressed) + " more " + key.first + " lines" +
        (key.second.empty() ? "" : " from " + key.second) + " suppressed in the last " +
        std::to_string(seconds) + " s");
  k.suppressed = 0;
}
