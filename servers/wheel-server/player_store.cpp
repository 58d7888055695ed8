/*
 * Keeps players, their coins, a spin ledger, lobby admissions and saved sessions in one SQLite
 * database, with every statement prepared once in the constructor and bound per call through
 * Statement::Use. Spin and SpinMany open the transaction and call Settle for each request. Settle
 * reads the stored balance through Find and applies SettleSpin. Only a kDone outcome writes the
 * player row and a ledger row. SaveSessions replaces the saved_sessions table wholesale, and
 * TakeSessions reads it and then empties it, each in one transaction.
 */
#include "player_store.h"

#include <limits>

using wheeldb::Statement;

// On a conflict the upsert updates only name and coins, so initial_coins and created_ms keep the
// values from the player's first spin.
SqlitePlayerStore::SqlitePlayerStore(const std::string& path)
    : db_(path),
      select_(db_, "SELECT name, coins FROM players WHERE user_id = ?1"),
      upsert_(
          db_,
          "INSERT INTO players (user_id, name, coins, initial_coins, created_ms) VALUES (?1, ?2, ?3, ?4, ?5)"
          " ON CONFLICT (user_id) DO UPDATE SET name = excluded.name, coins = excluded.coins"),
      spin_(db_,
            "INSERT INTO spins (time_ms, user_id, address, stake, sector, prize, balance)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
      admitted_(db_, "SELECT 1 FROM admissions WHERE user_id = ?1 AND address = ?2 AND expires_at > ?3"),
      saveSession_(
          db_,
          "INSERT INTO saved_sessions (user_id, session_id, name, address, port, proven, last_seen_ms,"
          " last_start_ms, coins) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
      clearSessions_(db_, "DELETE FROM saved_sessions"),
      loadSessions_(
          db_,
          "SELECT user_id, session_id, name, address, port, proven, last_seen_ms, last_start_ms, coins"
          " FROM saved_sessions") {}

std::optional<PlayerRecord> SqlitePlayerStore::Find(int32_t userId) {
  Statement::Use use(select_);
  use.Bind(1, userId);
  if (!use.Step()) return std::nullopt;
  // Read as int64 so that a stored value beyond int32 can be caught before the cast below.
  const int64_t coins = use.Int(1);
  // The wire carries coins as int32; a value outside it was not written by us.
  if (coins < 0 || coins > std::numeric_limits<int32_t>::max()) {
    throw StoreError("database " + Path() + ": player " + std::to_string(userId) + " has " +
                     std::to_string(coins) + " coins, outside 0 to 2147483647");
  }
  return PlayerRecord{userId, use.Blob(0), static_cast<int32_t>(coins)};
}

std::optional<int32_t> SqlitePlayerStore::Coins(int32_t userId) {
  const auto found = Find(userId);
  if (!found) return std::nullopt;
  return found->coins;
}

SpinOutcome SettleSpin(int32_t coins, int32_t stake, int32_t prize) {
  SpinOutcome out;
  out.coins = coins;
  // Computed in int64 so the sum cannot overflow. For example, coins 2147483000, stake 100 and
  // prize 1000 give 2147483900, which is above the int32 maximum, so the result is kBalanceLimit
  // and coins stay at 2147483000.
  const int64_t balance = int64_t{coins} - stake + prize;
  // The stake check comes first. A stake equal to the balance passes and leaves 0 plus the prize.
  if (coins < stake) {
    out.status = SpinOutcome::Status::kTooFewCoins;
  } else if (balance > std::numeric_limits<int32_t>::max()) {
    out.status = SpinOutcome::Status::kBalanceLimit;
  } else {
    out.coins = static_cast<int32_t>(balance);
  }
  return out;
}

std::vector<SpinOutcome> PlayerStore::SpinMany(const std::vector<SpinRequest>& spins) {
  std::vector<SpinOutcome> out;
  out.reserve(spins.size());
  // The base version calls Spin once per request, so each request commits on its own.
  for (const SpinRequest& s : spins) out.push_back(Spin(s));
  return out;
}

SpinOutcome SqlitePlayerStore::Spin(const SpinRequest& spin) {
  wheeldb::Transaction t(db_);
  const SpinOutcome out = Settle(spin);
  t.Commit();
  return out;
}

std::vector<SpinOutcome> SqlitePlayerStore::SpinMany(const std::vector<SpinRequest>& spins) {
  wheeldb::Transaction t(db_);
  std::vector<SpinOutcome> out;
  out.reserve(spins.size());
  // Each reads what the one before it wrote: two spins of one player settle in turn.
  for (const SpinRequest& s : spins) out.push_back(Settle(s));
  t.Commit();
  return out;
}

SpinOutcome SqlitePlayerStore::Settle(const SpinRequest& spin) {
  const std::optional<PlayerRecord> stored = Find(spin.userId);
  // A player without a row settles from openingCoins. For example, openingCoins 1000, stake 50 and
  // prize 0 give 950, and the upsert then creates the row with coins 950 and initial_coins 1000.
  SpinOutcome out = SettleSpin(stored ? stored->coins : spin.openingCoins, spin.stake, spin.prize);
  // A refusal returns before any write, so the caller's transaction commits nothing for it.
  if (out.status != SpinOutcome::Status::kDone) return out;
  const int64_t balance = out.coins;
  {
    Statement::Use use(upsert_);
    use.Bind(1, spin.userId)
        .BindBlob(2, spin.name)
        .Bind(3, balance)
        .Bind(4, spin.openingCoins)
        .Bind(5, spin.timeMs);
    use.Step();
  }
  {
    Statement::Use use(spin_);
    use.Bind(1, spin.timeMs).Bind(2, spin.userId).BindText(3, spin.address).Bind(4, spin.stake);
    use.Bind(5, spin.sector).Bind(6, spin.prize).Bind(7, balance);
    use.Step();
  }
  // The spins insert is the last insert on this connection, after the upsert, so this rowid is the
  // new ledger row.
  out.spinId = sqlite3_last_insert_rowid(db_.get());
  return out;
}

bool SqlitePlayerStore::Admitted(int32_t userId, const std::string& address, int64_t nowSec) {
  Statement::Use use(admitted_);
  use.Bind(1, userId).BindText(2, address).Bind(3, nowSec);
  // Step returns true only when a matching admission for this user and address has not yet expired
  // at nowSec.
  return use.Step();
}

void SqlitePlayerStore::SaveSessions(const std::vector<SavedSession>& sessions) {
  wheeldb::Transaction t(db_);
  {
    // The delete and the inserts below commit together.
    Statement::Use clear(clearSessions_);
    clear.Step();
  }
  for (const SavedSession& s : sessions) {
    Statement::Use use(saveSession_);
    use.Bind(1, s.userId).Bind(2, s.sessionId).BindBlob(3, s.name).BindText(4, s.address).Bind(5, s.port);
    use.Bind(6, s.proven ? 1 : 0).Bind(7, s.lastSeenMs).Bind(9, s.coins);
    // When lastStartMs is absent, column 8 is stored as NULL. TakeSessions turns that NULL back
    // into an empty optional.
    if (s.lastStartMs) {
      use.Bind(8, *s.lastStartMs);
    } else {
      use.BindNull(8);
    }
    use.Step();
  }
  t.Commit();
}

std::vector<SavedSession> SqlitePlayerStore::TakeSessions() {
  wheeldb::Transaction t(db_);
  std::vector<SavedSession> out;
  {
    Statement::Use use(loadSessions_);
    while (use.Step()) {
      SavedSession s;
      s.userId = static_cast<int32_t>(use.Int(0));
      s.sessionId = static_cast<int32_t>(use.Int(1));
      s.name = use.Blob(2);
      s.address = use.Text(3);
      s.port = static_cast<uint16_t>(use.Int(4));
      s.proven = use.Int(5) != 0;
      s.lastSeenMs = use.Int(6);
      if (!use.IsNull(7)) s.lastStartMs = use.Int(7);
      s.coins = static_cast<int32_t>(use.Int(8));
      out.push_back(std::move(s));
    }
  }
  {
    // Deleting in the same transaction as the read means each saved session is handed out once.
    Statement::Use clear(clearSessions_);
    clear.Step();
  }
  t.Commit();
  return out;
}
