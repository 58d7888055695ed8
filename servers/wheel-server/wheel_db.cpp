/*
 * Opens and shapes the game's SQLite file and wraps the calls the rest of the server makes on it.
 * Database opens the file, turns on WAL with full syncing and runs Migrate inside a Transaction,
 * closing the handle again if any step throws. Statement is prepared once; each Statement::Use
 * binds, steps and reads it, then resets it on destruction. Transaction pairs BEGIN IMMEDIATE with
 * COMMIT or a ROLLBACK on scope exit. ServerLock is separate: an exclusive flock on a file beside
 * the database.
 */
#include "wheel_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wheeldb {

namespace {

constexpr int kSchemaVersion = 2;

// Every statement is IF NOT EXISTS, so running them all on a partly built file creates only what
// is missing.
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS players ("
    " user_id INTEGER PRIMARY KEY,"
    " name BLOB NOT NULL,"
    " coins INTEGER NOT NULL,"
    " initial_coins INTEGER NOT NULL,"
    " created_ms INTEGER)",
    "CREATE TABLE IF NOT EXISTS spins ("
    " spin_id INTEGER PRIMARY KEY,"
    " time_ms INTEGER NOT NULL,"
    " user_id INTEGER NOT NULL,"
    " address TEXT NOT NULL,"
    " stake INTEGER NOT NULL,"
    " sector INTEGER NOT NULL,"
    " prize INTEGER NOT NULL,"
    " balance INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS spins_by_user ON spins (user_id, spin_id)",
    "CREATE TABLE IF NOT EXISTS grants ("
    " grant_id INTEGER PRIMARY KEY,"
    " time_ms INTEGER NOT NULL,"
    " user_id INTEGER NOT NULL,"
    " amount INTEGER NOT NULL,"
    " reason TEXT NOT NULL,"
    " balance INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS grants_by_user ON grants (user_id, grant_id)",
    "CREATE TABLE IF NOT EXISTS admissions ("
    " user_id INTEGER NOT NULL,"
    " address TEXT NOT NULL,"
    " expires_at INTEGER NOT NULL,"
    " PRIMARY KEY (user_id, address))",
    "CREATE TABLE IF NOT EXISTS saved_sessions ("
    " user_id INTEGER PRIMARY KEY,"
    " session_id INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " address TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " proven INTEGER NOT NULL,"
    " last_seen_ms INTEGER NOT NULL,"
    " last_start_ms INTEGER,"
    " coins INTEGER NOT NULL)",
};

}  // namespace

Database::Database(const std::string& path, Mode mode) : path_(path) {
  // kExisting leaves out SQLITE_OPEN_CREATE, so a missing file fails here instead of becoming an
  // empty database.
  const int flags = SQLITE_OPEN_READWRITE | (mode == Mode::kCreate ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Without a handle only the result code can be described; with one, the handle must still be
    // closed even though opening failed.
    if (db_ == nullptr) throw StoreError("database " + path_ + ": cannot open: " + sqlite3_errstr(rc));
    const std::string why = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("database " + path_ + ": cannot open: " + why);
  }
  // A throwing constructor runs no destructor, so the catch below must close the handle itself.
  try {
    sqlite3_extended_result_codes(db_, 1);
    // The lobby, an operator tool or the sqlite3 shell may hold the write lock a moment.
    sqlite3_busy_timeout(db_, 2000);
    // WAL: a commit is one append and one sync of the log, the cheapest durable write
    // SQLite has; FULL makes it sync on every commit, not only at checkpoints.
    {
      Statement mode(*this, "PRAGMA journal_mode=WAL");
      Statement::Use use(mode);
      if (!use.Step()) Fail("cannot set the journal mode");
      if (use.Text(0) != "wal") {
        throw StoreError("database " + path_ + ": WAL mode is not available here (journal mode " +
                         use.Text(0) + "); the server needs it to make each spin durable");
      }
    }
    Exec("PRAGMA synchronous=FULL");
    Migrate();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close(db_);
}

void Database::Fail(const std::string& what) const {
  throw StoreError("database " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void Database::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw StoreError("database " + path_ + ": " + sql + ": " + text);
  }
}

void Database::Migrate() {
  // A new, empty file reads as version 0.
  const auto version_now = [this] {
    Statement v(*this, "PRAGMA user_version");
    Statement::Use use(v);
    return use.Step() ? static_cast<int>(use.Int(0)) : 0;
  };
  // An up-to-date database is only read: a tool that shows something takes no write lock.
  if (version_now() == kSchemaVersion) return;
  // BEGIN IMMEDIATE takes the write lock before the version is read again, so of two processes
  // opening an old file at once, the second finds it already upgraded and changes nothing.
  Transaction t(*this);
  const int version = version_now();
  if (version > kSchemaVersion) {
    throw StoreError("database " + path_ + ": made by a newer wheel-server (schema " +
                     std::to_string(version) + ", this one knows " + std::to_string(kSchemaVersion) + ")");
  }
  if (version < kSchemaVersion) {
    bool oldPlayers = false;
    {
      Statement cols(*this, "SELECT COUNT(*) FROM pragma_table_info('players')");
      Statement::Use use(cols);
      oldPlayers = use.Step() && use.Int(0) > 0;
    }
    if (oldPlayers) {
      bool hasInitial = false;
      {
        Statement col(*this,
                      "SELECT COUNT(*) FROM pragma_table_info('players') WHERE name = 'initial_coins'");
        Statement::Use use(col);
        hasInitial = use.Step() && use.Int(0) > 0;
      }
      // Checking the column, not just the version, keeps a second ALTER from failing on a table
      // that already has it.
      if (!hasInitial) {
        // The balance a player has now is where its ledger starts.
        Exec("ALTER TABLE players ADD COLUMN initial_coins INTEGER NOT NULL DEFAULT 0");
        Exec("ALTER TABLE players ADD COLUMN created_ms INTEGER");
        // A player with 150 coins gets initial_coins 150, so with no spins or grants the ledger
        // sum already gives 150.
        Exec("UPDATE players SET initial_coins = coins");
      }
    }
    for (const char* sql : kTables) Exec(sql);
    Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  }
  // If any step threw, the Transaction's destructor rolls back the ALTERs and the version
  // together.
  t.Commit();
}

Statement::Statement(Database& db, const char* sql) : db_(db), sql_(sql) {
  if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
    db.Fail(std::string("cannot prepare \"") + sql + "\"");
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Use::~Use() {
  // Resetting ends the statement's read so no read transaction stays open; clearing bindings keeps
  // a later use from inheriting this use's values.
  sqlite3_reset(s_.stmt_);
  sqlite3_clear_bindings(s_.stmt_);
}

Statement::Use& Statement::Use::Bind(int i, int64_t v) {
  sqlite3_bind_int64(s_.stmt_, i, v);
  return *this;
}

Statement::Use& Statement::Use::BindBlob(int i, const std::string& bytes) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before Step runs.
  sqlite3_bind_blob(s_.stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement::Use& Statement::Use::BindText(int i, const std::string& text) {
  sqlite3_bind_text(s_.stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement::Use& Statement::Use::BindNull(int i) {
  sqlite3_bind_null(s_.stmt_, i);
  return *this;
}

bool Statement::Use::Step() {
  const int rc = sqlite3_step(s_.stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Fail is [[noreturn]], so this path needs no return value.
  s_.db_.Fail("\"" + s_.sql_ + "\" failed");
}

int64_t Statement::Use::Int(int column) const {
  return sqlite3_column_int64(s_.stmt_, column);
}

bool Statement::Use::IsNull(int column) const {
  return sqlite3_column_type(s_.stmt_, column) == SQLITE_NULL;
}

std::string Statement::Use::Blob(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s_.stmt_, column));
  // A zero-length blob or NULL gives a null pointer; the result is then an empty string.
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s_.stmt_, column)));
}

std::string Statement::Use::Text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_.stmt_, column));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s_.stmt_, column)));
}

Transaction::Transaction(Database& db) : db_(db) {
  db_.Exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // Errors are ignored here, since a destructor must not throw.
  if (open_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  // open_ is cleared only after COMMIT succeeds; a failed COMMIT leaves it set so the destructor
  // rolls back.
  db_.Exec("COMMIT");
  open_ = false;
}

ServerLock::ServerLock(const std::string& databasePath) {
  const std::string path = databasePath + ".lock";
  // O_CLOEXEC keeps child processes from inheriting the descriptor and, with it, the lock.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0)
    throw StoreError("database " + databasePath + ": cannot open " + path + ": " + std::strerror(errno));
  // LOCK_NB fails at once instead of waiting for the other server to stop.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    // EWOULDBLOCK means another process holds the lock; any other errno is reported as a lock
    // failure.
    if (e == EWOULDBLOCK)
      throw StoreError("database " + databasePath + " is in use by another wheel-server (it holds " + path +
                       "); one server per database");
    throw StoreError("database " + databasePath + ": cannot lock " + path + ": " + std::strerror(e));
  }
}

ServerLock::~ServerLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace wheeldb
