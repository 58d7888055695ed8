// The operator's view of the game database, beside the running server: a player and
// their spins, coins granted with a reason, admissions, and the audit that every
// balance is its opening balance plus what the ledger (spins and grants) says.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wheel_db.h"

// A request the ledger refuses (an unknown player, a balance out of range); the text
// says why.
class LedgerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PlayerSummary {
  int32_t userId = 0;
  std::string name;  // GBK bytes
  int64_t coins = 0;
  int64_t initialCoins = 0;
  int64_t spins = 0;
  int64_t spinsNet = 0;  // the sum of prize - stake
  int64_t grants = 0;
  int64_t grantsNet = 0;
  std::optional<int64_t> firstSpinMs, lastSpinMs;
};

struct LedgerSpin {
  int64_t spinId = 0;
  int64_t timeMs = 0;
  int32_t userId = 0;
  std::string address;
  int64_t stake = 0;
  int64_t sector = 0;
  int64_t prize = 0;
  int64_t balance = 0;
};

struct AuditMismatch {
  int32_t userId = 0;
  std::string what;  // "coins 970, the ledger says 990 (initial 1000, spins -30, grants +20)"
};

struct AuditReport {
  int64_t players = 0;
  int64_t spins = 0;
  int64_t grants = 0;
  std::vector<AuditMismatch> mismatches;
};

class Ledger {
 public:
  // The database must exist. Throws StoreError.
  explicit Ledger(const std::string& path);

  std::optional<PlayerSummary> Player(int32_t userId);
  // The player's last `limit` spins, oldest first.
  std::vector<LedgerSpin> Spins(int32_t userId, size_t limit);
  // Adds `amount` (negative takes coins away) to a player who has a row, with a ledger
  // row of its own, in one transaction; returns the new balance. Throws LedgerError for
  // an unknown player, an empty reason or a balance outside 0 to 2147483647.
  int64_t Grant(int32_t userId, int64_t amount, const std::string& reason, int64_t timeMs);
  // Admits `userId` from `address` (an IP address as text) until `expiresAt` (seconds
  // since 1970), as the lobby does.
  void Admit(int32_t userId, const std::string& address, int64_t expiresAt);
  AuditReport Audit();

 private:
  wheeldb::Database db_;
};

// "2026-12-13T15:27:54.386Z".
std::string UtcTime(int64_t ms);
