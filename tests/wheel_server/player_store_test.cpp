// The SQLite store and the ledger: a new file, an old one, spins settled against the
// stored balance, the audit, grants, admissions, saved sessions, the server's lock,
// and files it must refuse clearly. String literals are GBK (names on the wire).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "../portable/temp_dir.h"
#include "ledger.h"
#include "player_store.h"

namespace {

// A second connection to the file, as an operator's sqlite3 shell would open it.
class Peek {
 public:
  // A failed open is recorded but the test goes on; SQLite normally still hands back a handle in
  // db_ on error, and the destructor closes whatever handle is there.
  explicit Peek(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Peek() { sqlite3_close(db_); }
  // Copying is deleted so that two Peeks never close the same handle twice.
  Peek(const Peek&) = delete;
  Peek& operator=(const Peek&) = delete;
  // The first column of the first row, as bytes.
  std::string One(const std::string& sql) {
    // No matching row, or a NULL value, both give an empty string, so callers cannot tell them
    // from an empty value.
    sqlite3_stmt* s = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    if (sqlite3_step(s) == SQLITE_ROW) {
      // Reading through sqlite3_column_blob returns text and blob columns alike as raw bytes, with
      // embedded zero bytes kept; sqlite3_column_bytes is called after it so that the length is
      // the byte length of that blob.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
      // A NULL column gives a null pointer; the empty literal with a length of zero keeps assign
      // from reading through it.
      out.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    }
    // Finalized on every path, including when no row came back, so that no statement keeps the
    // file busy while the store checkpoints or closes.
    sqlite3_finalize(s);
    return out;
  }
  void Exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Stake and sector are fixed, so a new player's balance after a spin is opening - 10 + prize; for
// example, 1000 opening with prize 20 gives 1010.
SpinRequest Spin(int32_t user, int32_t opening, int32_t prize, const std::string& name = "p") {
  SpinRequest s;
  s.userId = user;
  s.name = name;
  s.openingCoins = opening;
  s.stake = 10;
  s.sector = 3;
  s.prize = prize;
  s.address = "127.0.0.1:5001";
  s.timeMs = 1765000000000;
  return s;
}

TEST(PlayerStore, APlayersRowComesWithItsFirstSpinAndKeepsItsBalance) {
  TempDir dir;
  // The folder name has a space to show that such paths work; the folder is made first because a
  // missing folder is refused (see RefusesWhatItCannotUseAndSaysWhy).
  const std::string path = dir.File("sub folder/wheel.db");
  std::filesystem::create_directories(dir.path() / "sub folder");
  // The explicit length keeps the leading \x00 byte, which a C-string constructor would treat as
  // the end.
  const std::string name("\x00玩家\xff", 6);  // bytes, whatever they are
  {
    SqlitePlayerStore store(path);
    // Looking up an unknown player yields no value and makes no row.
    EXPECT_EQ(store.Find(5), std::nullopt);
    const SpinOutcome first = store.Spin(Spin(5, 1000, 20, name));
    EXPECT_EQ(first.status, SpinOutcome::Status::kDone);
    EXPECT_EQ(first.coins, 1010);
    EXPECT_GT(first.spinId, 0);
    // The stored balance counts, not the opening coins a later caller brings.
    const SpinOutcome second = store.Spin(Spin(5, 77, 0, "renamed"));
    EXPECT_EQ(second.coins, 1000);
    EXPECT_EQ(second.spinId, first.spinId + 1);
    const auto found = store.Find(5);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->coins, 1000);
    EXPECT_EQ(found->name, "renamed") << "the row follows the name of the last spin";
    // Peek is declared after the store, so it is destroyed first; the store's close is then the
    // last connection, and that is what lets the -wal file disappear at the end.
    Peek peek(path);
    EXPECT_EQ(peek.One("PRAGMA journal_mode"), "wal");
    // The initial balance is the opening of the first spin (1000), not the 77 of the second.
    EXPECT_EQ(peek.One("SELECT initial_coins FROM players WHERE user_id = 5"), "1000");
    // The name is stored as a BLOB, so bytes that are not valid text come back unchanged.
    EXPECT_EQ(peek.One("SELECT typeof(name) FROM players WHERE user_id = 5"), "blob");
    EXPECT_EQ(
        peek.One("SELECT group_concat(user_id || ' ' || address || ' ' || stake || ' ' || sector || ' ' ||"
                 " prize || ' ' || balance || ' ' || time_ms, ';') FROM spins"),
        "5 127.0.0.1:5001 10 3 20 1010 1765000000000;5 127.0.0.1:5001 10 3 0 1000 1765000000000")
        << "committed, seen from outside";
  }
  // Depends on every connection to the file having closed, Peek's included.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << "closed cleanly: the log is checkpointed away";
  // A fresh store reads the persisted balance, not any in-memory state.
  SqlitePlayerStore again(path);
  EXPECT_EQ(again.Coins(5), 1000);
}

TEST(PlayerStore, ASpinTheStoredBalanceCannotCoverChangesNothing) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  SqlitePlayerStore store(path);
  struct Case {
    const char* what;
    // Balances here are planted straight into the players table through Peek, not reached through
    // spins.
    int32_t stored;  // -1: no row, the opening coins below count
    int32_t opening;
    int32_t prize;
    SpinOutcome::Status status;
    int32_t coins;
  } cases[] = {
      {"new player with the stake", -1, 10, 0, SpinOutcome::Status::kDone, 0},
      {"new player one coin short", -1, 9, 0, SpinOutcome::Status::kTooFewCoins, 9},
      {"stored balance short, opening coins plenty", 5, 1000, 0, SpinOutcome::Status::kTooFewCoins, 5},
      {"the prize would pass 2^31-1", 2147483000, 0, 1000, SpinOutcome::Status::kBalanceLimit, 2147483000},
      {"the prize just fits", 2147483000, 0, 657, SpinOutcome::Status::kDone, 2147483647},
  };
  // Opened after the store so that the tables already exist for the INSERTs below.
  Peek peek(path);
  int32_t user = 100;
  for (const auto& k : cases) {
    // A new user per case keeps rows planted for one case from affecting the next.
    ++user;
    if (k.stored >= 0) {
      peek.Exec("INSERT INTO players (user_id, name, coins, initial_coins) VALUES (" + std::to_string(user) +
                ", 'p', " + std::to_string(k.stored) + ", " + std::to_string(k.stored) + ")");
    }
    // The count is compared as text, which is enough to show that it did not change.
    const std::string spinsBefore = peek.One("SELECT COUNT(*) FROM spins");
    const SpinOutcome out = store.Spin(Spin(user, k.opening, k.prize));
    EXPECT_EQ(out.status, k.status) << k.what;
    EXPECT_EQ(out.coins, k.coins) << k.what;
    if (k.status != SpinOutcome::Status::kDone) {
      EXPECT_EQ(peek.One("SELECT COUNT(*) FROM spins"), spinsBefore) << k.what << ": no ledger row";
      // A refused spin from a new player must not leave a row behind, so Coins has no value.
      EXPECT_EQ(store.Coins(user), k.stored >= 0 ? std::optional<int32_t>(k.stored) : std::nullopt) << k.what;
    }
  }
}

// A database of the first version (players with id, name and coins) keeps its players;
// their balances become the opening balances of the ledger, and the audit agrees.
TEST(PlayerStore, AnOldDatabaseIsBroughtUpToDate) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  {
    Peek old(path);
    old.Exec(
        "CREATE TABLE players (user_id INTEGER PRIMARY KEY, name BLOB NOT NULL, coins INTEGER NOT NULL)");
    // The first-version schema has no initial_coins column; these balances must become the opening
    // balances.
    old.Exec("INSERT INTO players VALUES (1, 'a', 970), (2, 'b', 1500)");
  }
  {
    SqlitePlayerStore store(path);
    EXPECT_EQ(store.Coins(1), 970);
    // 1500 - 10 + 50 = 1540 against the migrated balance.
    EXPECT_EQ(store.Spin(Spin(2, 0, 50)).coins, 1540);
  }
  Peek peek(path);
  EXPECT_EQ(peek.One("PRAGMA user_version"), "2");
  EXPECT_EQ(peek.One("SELECT initial_coins FROM players WHERE user_id = 1"), "970");
  Ledger ledger(path);
  // The audit needs initial 1500 plus spin net +40 to equal 1540, so the migrated initial values
  // must match the old coins.
  EXPECT_TRUE(ledger.Audit().mismatches.empty());
  // Opening it again changes nothing more.
  SqlitePlayerStore again(path);
  EXPECT_EQ(again.Coins(2), 1540);
}

TEST(PlayerStore, RefusesWhatItCannotUseAndSaysWhy) {
  TempDir dir;
  // 4096 bytes of 'x' have no SQLite header, so SQLite rejects the file.
  dir.Write("text.db", std::string(4096, 'x'));
  std::filesystem::create_directories(dir.path() / "folder.db");
  {
    Peek other(dir.File("other.db"));
    // A players table without the expected columns is left as it is and fails on first use.
    other.Exec("CREATE TABLE players (id INTEGER)");
  }
  {
    Peek newer(dir.File("newer.db"));
    // A schema version above the 2 this store writes is refused rather than downgraded.
    newer.Exec("PRAGMA user_version = 3");
  }
  struct Case {
    std::string path;
    const char* cause;
  } cases[] = {
      {dir.File("missing/wheel.db"), "unable to open database file"},
      {dir.File("text.db"), "file is not a database"},
      {dir.File("folder.db"), "unable to open database file"},
      {dir.File("other.db"), "no such column"},
      {dir.File("newer.db"), "made by a newer wheel-server"},
  };
  for (const auto& k : cases) {
    try {
      SqlitePlayerStore store(k.path);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << k.path << " was opened";
    } catch (const StoreError& e) {
      const std::string what = e.what();
      // Each message must name the path in the form "database <path>: " and then the cause.
      EXPECT_NE(what.find("database " + k.path + ": "), std::string::npos) << what;
      EXPECT_NE(what.find(k.cause), std::string::npos) << what;
    }
  }
}

TEST(PlayerStore, CoinsOutsideTheWireRangeAreAnError) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  SqlitePlayerStore store(path);
  Peek peek(path);
  // SQLite integers hold 64 bits, so values outside int32 can be stored; Find must throw rather
  // than truncate them.
  peek.Exec(
      "INSERT INTO players (user_id, name, coins, initial_coins) VALUES (1, 'a', 5000000000, 0),"
      " (2, 'b', -1, 0)");
  for (int32_t id : {1, 2}) {
    try {
      store.Find(id);
      ADD_FAILURE() << id;
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("outside 0 to 2147483647"), std::string::npos) << e.what();
    }
  }
}

TEST(PlayerStore, AdmissionsCountForTheirIdAddressAndTime) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  SqlitePlayerStore store(path);
  Peek lobby(path);
  lobby.Exec("INSERT INTO admissions (user_id, address, expires_at) VALUES (7, '203.0.113.7', 1000)");
  struct Case {
    int32_t user;
    const char* address;
    int64_t now;
    bool admitted;
  } cases[] = {
      {7, "203.0.113.7", 999, true},
      {7, "203.0.113.7", 1000, false},
      {7, "203.0.113.8", 999, false},
      {8, "203.0.113.7", 999, false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(store.Admitted(k.user, k.address, k.now), k.admitted)
        << k.user << " " << k.address << " " << k.now;
}

TEST(PlayerStore, SavedSessionsAreTakenBackOnce) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  std::vector<SavedSession> saved(2);
  // The two records differ in every field, and the second holds an empty optional, so a swap or a
  // lost value would show.
  saved[0] = {1, -5, std::string("\x00玩家", 5), "127.0.0.1", 5001, true, 1000, 900, 990};
  saved[1] = {2, 77, "b", "::1", 6000, false, 2000, std::nullopt, 1000};
  {
    SqlitePlayerStore store(path);
    store.SaveSessions({saved[1]});
    // If this added to the earlier save, user 2 would come back twice and the size check would
    // fail.
    store.SaveSessions(saved);  // replaces, does not add
  }
  // A new store proves that the sessions outlived the first one's close.
  SqlitePlayerStore store(path);
  const auto back = store.TakeSessions();
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const SavedSession& a = saved[i];
    // TakeSessions' order is not relied on; records are paired by user id.
    const SavedSession& b = back[a.userId == back[0].userId ? 0 : 1];
    EXPECT_EQ(b.sessionId, a.sessionId);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.address, a.address);
    EXPECT_EQ(b.port, a.port);
    EXPECT_EQ(b.proven, a.proven);
    EXPECT_EQ(b.lastSeenMs, a.lastSeenMs);
    EXPECT_EQ(b.lastStartMs, a.lastStartMs);
    EXPECT_EQ(b.coins, a.coins);
  }
  // A second take is empty, so taking also removes the rows.
  EXPECT_TRUE(store.TakeSessions().empty()) << "taken, not copied";
}

TEST(PlayerStore, OneServerPerDatabase) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  {
    wheeldb::ServerLock first(path);
    try {
      // The first lock is still held in this scope, so this one must throw.
      wheeldb::ServerLock second(path);
      ADD_FAILURE() << "two locks on one database";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("is in use by another wheel-server"), std::string::npos)
          << e.what();
    }
    // Operators' tools share the database all the same.
    SqlitePlayerStore store(path);
    Ledger ledger(path);
  }
  // Succeeds only because the first lock was released when its scope ended.
  wheeldb::ServerLock again(path);  // let go with its holder
}

TEST(Ledger, AuditFindsEveryBalanceThatDoesNotAddUp) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  SqlitePlayerStore store(path);
  for (int32_t user : {1, 2, 3}) {
    store.Spin(Spin(user, 1000, 20));
    // Each user goes 1000 to 1010 (prize 20) and then to 1000 (prize 0), so the spins net to zero.
    store.Spin(Spin(user, 1000, 0));
  }
  Ledger ledger(path);
  // 1000 + 500 = 1500.
  EXPECT_EQ(ledger.Grant(2, 500, "compensation for an outage", 1765000001000), 1500);
  AuditReport clean = ledger.Audit();
  EXPECT_EQ(clean.players, 3);
  EXPECT_EQ(clean.spins, 6);
  EXPECT_EQ(clean.grants, 1);
  EXPECT_TRUE(clean.mismatches.empty());

  Peek peek(path);
  peek.Exec("UPDATE players SET coins = coins + 7 WHERE user_id = 1");  // coins from nowhere
  peek.Exec("DELETE FROM grants");                                      // a grant lost
  peek.Exec(
      "INSERT INTO spins (time_ms, user_id, address, stake, sector, prize, balance)"
      " VALUES (0, 9, 'x', 10, 1, 0, 990)");  // a spin of nobody
  const AuditReport r = ledger.Audit();
  ASSERT_EQ(r.mismatches.size(), 3u);
  EXPECT_EQ(r.mismatches[0].userId, 1);
  // The spins net +0 (+10 then -10), so only the planted 7 coins stand out.
  EXPECT_EQ(r.mismatches[0].what, "coins 1007, the ledger says 1000 (initial 1000, spins +0, grants +0)");
  EXPECT_EQ(r.mismatches[1].userId, 2);
  // With the grant row deleted, the 500 in coins has no ledger entry.
  EXPECT_EQ(r.mismatches[1].what, "coins 1500, the ledger says 1000 (initial 1000, spins +0, grants +0)");
  EXPECT_EQ(r.mismatches[2].userId, 9);
  // User 9 has a spin row but no players row.
  EXPECT_EQ(r.mismatches[2].what, "1 ledger rows, but no player row");
}

TEST(Ledger, GrantsAndWhatTheyRefuse) {
  TempDir dir;
  const std::string path = dir.File("wheel.db");
  SqlitePlayerStore store(path);
  // 1000 - 10 + 0 = 990.
  store.Spin(Spin(1, 1000, 0));  // 990
  Ledger ledger(path);
  struct Case {
    int32_t user;
    int64_t amount;
    const char* reason;
    const char* error;  // nullptr: done
    int64_t balance;
  } cases[] = {
      {1, -990, "closing the account", nullptr, 0}, {1, -1, "below zero", "outside 0 to 2147483647", 0},
      {1, 2147483647, "top", nullptr, 2147483647},  {1, 1, "past the top", "outside 0 to 2147483647", 0},
      {2, 10, "never spun", "has no row", 0},       {1, 10, "", "needs a reason", 0},
  };
  for (const auto& k : cases) {
    try {
      EXPECT_EQ(ledger.Grant(k.user, k.amount, k.reason, 0), k.balance) << k.reason;
      EXPECT_EQ(k.error, nullptr) << k.reason << " was granted";
    } catch (const LedgerError& e) {
      // A refusal the table did not expect stops the test here.
      ASSERT_NE(k.error, nullptr) << k.reason << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(k.error), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(store.Coins(1), 2147483647);
  EXPECT_TRUE(ledger.Audit().mismatches.empty()) << "each grant is in the ledger";
  const auto p = ledger.Player(1);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->grants, 2);
  // The two grants that succeeded, -990 and +2147483647, sum to this.
  EXPECT_EQ(p->grantsNet, 2147483647 - 990);
  EXPECT_EQ(p->spins, 1);
  // One spin with prize 0 and stake 10.
  EXPECT_EQ(p->spinsNet, -10);
  const auto spins = ledger.Spins(1, 5);
  ASSERT_EQ(spins.size(), 1u);
  EXPECT_EQ(spins[0].balance, 990);
}

}  // namespace
