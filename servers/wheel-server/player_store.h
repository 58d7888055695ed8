// Players, their coins and their ledger, kept across restarts.
//
// One server owns a database (wheeldb::ServerLock): it keeps the sessions in memory and
// writes each spin through. A login writes nothing: a player's row comes with its first
// spin, in the spin's transaction, so an id that only logs in costs no disk write.
// Operator tools may change a balance beside the running server (a grant); a spin
// therefore reads the stored balance inside its transaction instead of trusting the
// session's copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wheel_db.h"

struct PlayerRecord {
  int32_t userId = 0;
  std::string name;  // GBK bytes as the client sent them
  int32_t coins = 0;
};

// One spin as the game decided it; the store settles it against the stored balance.
struct SpinRequest {
  int32_t userId = 0;
  std::string name;          // stored with the spin (the player's row follows its login name)
  int32_t openingCoins = 0;  // a player without a row starts with these
  int32_t stake = 0;
  int sector = 0;
  int32_t prize = 0;
  std::string address;  // "ip:port", for the ledger
  int64_t timeMs = 0;   // wall clock, milliseconds since 1970
};

struct SpinOutcome {
  enum class Status { kDone, kTooFewCoins, kBalanceLimit };
  Status status = Status::kDone;
  int32_t coins = 0;   // the balance after the spin when done; the stored balance otherwise
  int64_t spinId = 0;  // the ledger row, when done
};

// What a spin does to a balance of `coins` (0 to 2^31-1): kDone with the new balance,
// or a refusal with the balance as it is. Every store settles a spin by this rule.
SpinOutcome SettleSpin(int32_t coins, int32_t stake, int32_t prize);

// A session of a cleanly stopped server, to be taken back at the next start.
struct SavedSession {
  int32_t userId = 0;
  int32_t sessionId = 0;
  std::string name;
  std::string address;  // IP address as text
  uint16_t port = 0;
  bool proven = false;
  int64_t lastSeenMs = 0;  // wall clock
  std::optional<int64_t> lastStartMs;
  int32_t coins = 0;
};

// A session as the instances of one game share it: an instance that receives a
// request for a session it has never seen (its player was moved to it by the balancer
// after a failover) takes the session up from here instead of asking for a new login.
struct SharedSession {
  int32_t userId = 0;
  int32_t sessionId = 0;
  std::string name;         // GBK bytes
  std::string address;      // the IP address it logged in from, as text
  int64_t lastStartMs = 0;  // wall clock of its last spin, 0 for none
};

// A spin committed by any instance, as the other instances hear of it to send the
// result to their own players.
struct SharedResult {
  int64_t spinId = 0;  // the ledger row: unique, so the same result is never sent twice
  int32_t userId = 0;
  std::string name;  // GBK bytes
  int32_t prize = 0;
  int sector = 0;
  std::string instance;  // the instance that took the spin
};

class PlayerStore {
 public:
  virtual ~PlayerStore() = default;
  // The stored player, or nothing for one who has never spun. Writes nothing. Throws
  // StoreError.
  virtual std::optional<PlayerRecord> Find(int32_t userId) = 0;
  // In one transaction: the stored balance (or `openingCoins` for a new player) must
  // cover the stake and take the prize; then the player's row (name and balance) and a
  // ledger row. Durable when it returns kDone. Throws StoreError (nothing changed).
  virtual SpinOutcome Spin(const SpinRequest& spin) = 0;
  // Spins that arrived together, settled in order in one transaction: one commit, one
  // wait for the disk, for all of them. The outcomes in the order of `spins`; all are
  // durable when it returns, none when it throws StoreError. This one takes them one
  // by one (a store with no transactions of its own).
  virtual std::vector<SpinOutcome> SpinMany(const std::vector<SpinRequest>& spins);
  // Whether the lobby has admitted `userId` from `address` (IP as text) and the
  // admission has not expired at `nowSec`. Throws StoreError.
  virtual bool Admitted(int32_t userId, const std::string& address, int64_t nowSec) = 0;
  // Replaces the saved sessions with these (a clean stop). Throws StoreError.
  virtual void SaveSessions(const std::vector<SavedSession>& sessions) = 0;
  // The saved sessions, removed from the database (a start). Throws StoreError.
  virtual std::vector<SavedSession> TakeSessions() = 0;

  // What instances of one game share through the store. A store of one server (SQLite)
  // keeps nothing here: it has no other instance to tell.
  // Records a new session (at its login), replacing the player's earlier one.
  virtual void ShareSession(const SharedSession& /*session*/) {}
  // The session `userId` has with `sessionId`, if one was shared and has not ended.
  virtual std::optional<SharedSession> FindSharedSession(int32_t /*userId*/, int32_t /*sessionId*/) {
    return std::nullopt;
  }
  // The session has ended (a logout); another instance must not take it up.
  virtual void EndSharedSession(int32_t /*userId*/, int32_t /*sessionId*/) {}
  // Tells the others this instance's online count at `nowMs` and returns the sum over
  // the other instances heard from lately (0 for none).
  virtual int64_t ShareOnline(int64_t /*online*/, int64_t /*nowMs*/) { return 0; }
};

// The store in an SQLite file (wheel_db.h), in WAL mode with synchronous=FULL: a spin
// has reached the disk when Spin returns, so an acknowledged spin survives a crash of
// the server or of the machine.
class SqlitePlayerStore : public PlayerStore {
 public:
  // Opens or creates the database. Throws StoreError.
  explicit SqlitePlayerStore(const std::string& path);

  std::optional<PlayerRecord> Find(int32_t userId) override;
  SpinOutcome Spin(const SpinRequest& spin) override;
  std::vector<SpinOutcome> SpinMany(const std::vector<SpinRequest>& spins) override;
  bool Admitted(int32_t userId, const std::string& address, int64_t nowSec) override;
  void SaveSessions(const std::vector<SavedSession>& sessions) override;
  std::vector<SavedSession> TakeSessions() override;

  // The stored coins, or nothing for an unknown player.
  std::optional<int32_t> Coins(int32_t userId);
  const std::string& Path() const { return db_.Path(); }
  wheeldb::Database& Database() { return db_; }

 private:
  // One spin inside the caller's transaction.
  SpinOutcome Settle(const SpinRequest& spin);

  wheeldb::Database db_;
  wheeldb::Statement select_, upsert_, spin_, admitted_, saveSession_, clearSessions_, loadSessions_;
};
