// A token bucket: `rate` tokens a second, at most `burst` kept. What a flood costs is
// one look at the bucket; what an honest peer gets is the burst at once and the rate
// after.
#pragma once

#include <algorithm>
#include <chrono>

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket() = default;
  // Starts full. A rate of 0 never refills: the burst is all there is.
  TokenBucket(double ratePerSecond, double burst, Clock::time_point now)
      : rate_(ratePerSecond), burst_(burst), tokens_(burst), last_(now) {}

  // Takes one token when there is one.
  bool Take(Clock::time_point now) {
    if (now > last_) {
      const double seconds = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min(burst_, tokens_ + seconds * rate_);
      last_ = now;
    }
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

  bool Full(Clock::time_point now) const {
    const double seconds = now > last_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
    return tokens_ + seconds * rate_ >= burst_;
  }

 private:
  double rate_ = 0;
  double burst_ = 0;
  double tokens_ = 0;
  Clock::time_point last_{};
};
