// A bound on the log under a flood: at most `perWindow` lines of one kind (a login, a
// refusal, ...), or of one kind from one peer, in each window; the rest are counted, and
// when the window is over one line says how many were suppressed. The system journal drops a service's lines
// past its own limit (10,000 in 30 s by default), and it would drop them exactly while an attack goes on;
// this keeps the lines that matter and says what it left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const std::string&)>;

  // `perWindow` 0: no limit.
  LogLimiter(Sink sink, size_t perWindow, std::chrono::milliseconds window);

  // Writes `text` unless `kind` (from `who`, when given: an address) has had its lines
  // in this window.
  void Line(const std::string& kind, const std::string& text, Clock::time_point now,
            const std::string& who = {});
  // Ends the windows that are over: "N more <kind> lines [from <who>] suppressed in
  // the last 10 s".
  // Call it now and then (a timer), and once more at the end with `all`.
  void Flush(Clock::time_point now, bool all = false);

  uint64_t Suppressed() const { return suppressedTotal_; }

 private:
  struct Kind {
    Clock::time_point start;
    size_t written = 0;
    uint64_t suppressed = 0;
  };
  using Key = std::pair<std::string, std::string>;  // kind, who
  void Close(const Key& key, Kind& k);

  Sink sink_;
  size_t perWindow_;
  std::chrono::milliseconds window_;
  std::map<Key, Kind> kinds_;
  uint64_t suppressedTotal_ = 0;
};
