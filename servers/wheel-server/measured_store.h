// A store that times what it forwards: the commit time of each spin (the time a player
// waits on the disk before the wheel may stop) into a histogram for the operator, and
// the last failure for the health check. The game sees the store it wraps unchanged.
#pragma once

#include <chrono>
#include <string>

#include "metrics.h"
#include "player_store.h"

class MeasuredStore : public PlayerStore {
 public:
  explicit MeasuredStore(PlayerStore& inner)
      // From a tenth of a millisecond (a spin in memory) to seconds (a disk in trouble).
      : inner_(inner),
        spinSeconds_(
            {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5}) {}

  std::optional<PlayerRecord> Find(int32_t userId) override {
    return Watch([&] { return inner_.Find(userId); });
  }
  SpinOutcome Spin(const SpinRequest& spin) override {
    const auto t0 = std::chrono::steady_clock::now();
    SpinOutcome out = Watch([&] { return inner_.Spin(spin); });
    spinSeconds_.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return out;
  }
  std::vector<SpinOutcome> SpinMany(const std::vector<SpinRequest>& spins) override {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<SpinOutcome> out = Watch([&] { return inner_.SpinMany(spins); });
    // Each spin of the group waited for the group's commit.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t i = 0; i < spins.size(); ++i) spinSeconds_.Observe(seconds);
    return out;
  }
  bool Admitted(int32_t userId, const std::string& address, int64_t nowSec) override {
    return Watch([&] { return inner_.Admitted(userId, address, nowSec); });
  }
  void SaveSessions(const std::vector<SavedSession>& sessions) override {
    Watch([&] {
      inner_.SaveSessions(sessions);
      return 0;
    });
  }
  std::vector<SavedSession> TakeSessions() override {
    return Watch([&] { return inner_.TakeSessions(); });
  }

  void ShareSession(const SharedSession& session) override {
    Watch([&] {
      inner_.ShareSession(session);
      return 0;
    });
  }
  std::optional<SharedSession> FindSharedSession(int32_t userId, int32_t sessionId) override {
    return Watch([&] { return inner_.FindSharedSession(userId, sessionId); });
  }
  void EndSharedSession(int32_t userId, int32_t sessionId) override {
    Watch([&] {
      inner_.EndSharedSession(userId, sessionId);
      return 0;
    });
  }
  int64_t ShareOnline(int64_t online, int64_t nowMs) override {
    return Watch([&] { return inner_.ShareOnline(online, nowMs); });
  }

  // Spins that reached the disk, timed from the start of their transaction.
  const Histogram& SpinSeconds() const { return spinSeconds_; }
  uint64_t Failures() const { return failures_; }
  // What the last call that failed said; empty once a later call succeeded.
  const std::string& LastFailure() const { return lastFailure_; }

 private:
  template <class F>
  auto Watch(F f) -> decltype(f()) {
    try {
      auto result = f();
      lastFailure_.clear();
      return result;
    } catch (const StoreError& e) {
      ++failures_;
      lastFailure_ = e.what();
      throw;
    }
  }

  PlayerStore& inner_;
  Histogram spinSeconds_;
  uint64_t failures_ = 0;
  std::string lastFailure_;
};
