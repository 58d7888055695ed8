// The game's SQLite database: one file, opened by one wheel-server (it holds a lock
// file beside it) and by operator tools and the lobby beside it (SQLite's own locks
// order their writes).
//
// The tables (PRAGMA user_version 2):
//
//   players    user_id INTEGER PRIMARY KEY, name BLOB, coins INTEGER,
//              initial_coins INTEGER, created_ms INTEGER
//              A row is written with the player's first spin; coins are the balance.
//   spins      spin_id INTEGER PRIMARY KEY, time_ms, user_id, address TEXT ("ip:port"),
//              stake, sector (1..8), prize, balance (after the spin)
//   grants     grant_id INTEGER PRIMARY KEY, time_ms, user_id, amount, reason TEXT,
//              balance (after the grant)
//              spins and grants are the ledger: coins = initial_coins + the sum of
//              (prize - stake) over the player's spins + the sum of its grants.
//   admissions user_id, address TEXT (an IP address as text), expires_at (seconds since
//              1970), PRIMARY KEY (user_id, address): written by the operator's lobby,
//              read at login when admission is on.
//   saved_sessions  the sessions of a cleanly stopped server, taken back at its start.
//
// A database of version 1 (players with user_id, name and coins only) is brought up to
// date on opening: each balance becomes the player's opening balance (initial_coins),
// so that the ledger starts from it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// A database that could not do what was asked; the text names the file and the cause.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace wheeldb {

class Database {
 public:
  enum class Mode { kCreate, kExisting };
  // Opens the file (kExisting: it must be there), in WAL mode with synchronous=FULL, and
  // brings its tables up to date. Throws StoreError.
  explicit Database(const std::string& path, Mode mode = Mode::kCreate);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* get() const { return db_; }
  const std::string& Path() const { return path_; }
  void Exec(const char* sql);
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  void Migrate();
  std::string path_;
  sqlite3* db_ = nullptr;
};

// A statement prepared once and used many times.
class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // One use of the statement: bind, step, read; it is reset when the use ends, so no
  // statement keeps a read transaction open between requests.
  class Use {
   public:
    explicit Use(Statement& s) : s_(s) {}
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Use& Bind(int i, int64_t v);
    Use& BindBlob(int i, const std::string& bytes);
    Use& BindText(int i, const std::string& text);
    Use& BindNull(int i);
    // True for a row, false when done; throws StoreError on any failure.
    bool Step();
    int64_t Int(int column) const;
    bool IsNull(int column) const;
    std::string Blob(int column) const;
    std::string Text(int column) const;

   private:
    Statement& s_;
  };

 private:
  Database& db_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE now; ROLLBACK when it ends without Commit. IMMEDIATE takes the write
// lock first, so the reads inside see what the writes will change.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

// One server per database: an exclusive lock on "<database>.lock", held while the
// server runs and let go by the kernel however it ends. Operator tools and the lobby do
// not take it: they share the database through SQLite's locks. Throws StoreError when
// another server holds it.
class ServerLock {
 public:
  explicit ServerLock(const std::string& databasePath);
  ~ServerLock();
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace wheeldb
