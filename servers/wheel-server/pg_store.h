// The players in a PostgreSQL database that several wheel-server instances share.
//
// Each instance has its own connection and names itself (its instance name); the
// database orders their writes. A spin is one round trip: a function in the database
// (gyrelot_spin) locks the player's row, settles the spin by SettleSpin's rule, writes
// the player and the ledger row, and announces the result on the channel
// gyrelot_results, which PostgreSQL delivers to the listeners (ResultFeed) only when the
// spin commits. The schema and the functions are made at connect time by whichever
// instance comes first.
//
// The tables:
//
//   players    user_id INTEGER PRIMARY KEY, name BYTEA, coins BIGINT, initial_coins,
//              created_ms                                       (as in wheel_db.h)
//   spins      spin_id BIGINT identity PRIMARY KEY, time_ms, user_id, address TEXT
//              ("ip:port"), stake, sector, prize, balance, instance TEXT (who took it)
//   grants     grant_id BIGINT identity PRIMARY KEY, time_ms, user_id, amount, reason,
//              balance                                          (as in wheel_db.h)
//   admissions user_id, address TEXT, expires_at (seconds), PRIMARY KEY (user_id, address)
//   sessions   user_id PRIMARY KEY, session_id, name BYTEA, address TEXT (IP),
//              last_start_ms, instance TEXT, updated_ms: each player's current session,
//              so that any instance can take it up
//   instances  instance TEXT PRIMARY KEY, online, seen_ms: each instance's online count
//              and when it last told it
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player_store.h"

namespace pg {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;

struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// The URI as it may be shown in a log: without a password, in the user part or in the
// query ("postgresql://game:secret@db/wheel" -> "postgresql://game@db/wheel").
std::string Redacted(const std::string& uri);

// Connects to `uri` with `applicationName` (unless the URI names one), bounded connect
// time and TCP keepalives (unless the URI sets them). Throws StoreError naming the
// redacted URI and libpq's reason.
Conn Connect(const std::string& uri, const std::string& applicationName);

// libpq's last error of the connection, on one line.
std::string ErrorText(const PGconn* conn);

// An instance name travels in the result announcements, separated by spaces: 1 to 63
// printable ASCII characters without spaces. Throws StoreError for another.
void CheckInstanceName(const std::string& instance);

}  // namespace pg

class PgPlayerStore : public PlayerStore {
 public:
  // "postgresql://..." or "postgres://...": the store's location is a URI, not a file.
  static bool IsUri(const std::string& text);

  // Connects and makes the tables and functions that are missing (under an advisory
  // lock, so instances starting together do not trip over each other). Throws
  // StoreError: the text names the URI (without its password) and the cause.
  PgPlayerStore(const std::string& uri, std::string instance);
  // Leaves (see Leave) when the connection is up; never throws.
  ~PgPlayerStore() override;
  PgPlayerStore(const PgPlayerStore&) = delete;
  PgPlayerStore& operator=(const PgPlayerStore&) = delete;

  // Every call below throws StoreError when the database cannot answer. A connection
  // found broken is opened again at the start of the next call, so the store works
  // again as soon as the database is back.
  std::optional<PlayerRecord> Find(int32_t userId) override;
  // One round trip, one transaction; durable when it returns (the spin's commit waits
  // for the log to be flushed even where the server's default says otherwise). When
  // the connection breaks while the spin is on its way, the database may or may not
  // have committed it: the StoreError says so, and the ledger is consistent either way.
  SpinOutcome Spin(const SpinRequest& spin) override;
  // The spins in one transaction (BEGIN, gyrelot_spin each, COMMIT): one wait for the
  // log. They run in the order of their players' ids (a player's own in turn), as every
  // group does, so that two instances' groups never wait for each other in a circle.
  std::vector<SpinOutcome> SpinMany(const std::vector<SpinRequest>& spins) override;
  bool Admitted(int32_t userId, const std::string& address, int64_t nowSec) override;
  // Writes this instance's sessions into the shared table and deletes nothing: the
  // other instances' players are in the same table. A session is added when its player
  // has none there; a player whose row names another session (a later login elsewhere)
  // keeps it.
  void SaveSessions(const std::vector<SavedSession>& sessions) override;
  // Always empty: the sessions of a stopped instance stay in the shared table, and the
  // instance the balancer sends each player to takes that session up on demand
  // (FindSharedSession). Taking them all at a start would take the players of the
  // instances still running.
  std::vector<SavedSession> TakeSessions() override;

  // Written without waiting for the log flush: a crash of the database may lose the
  // latest logins, which costs those players a new login (never coins).
  void ShareSession(const SharedSession& session) override;
  std::optional<SharedSession> FindSharedSession(int32_t userId, int32_t sessionId) override;
  void EndSharedSession(int32_t userId, int32_t sessionId) override;
  // Records this instance's count at `nowMs` and returns the sum over the other
  // instances that recorded theirs within the last 6 seconds (by the callers' clocks),
  // so an instance that stopped drops out by itself. Not flushed either: a heartbeat.
  int64_t ShareOnline(int64_t online, int64_t nowMs) override;

  // A clean stop: removes this instance's online count at once. Throws StoreError.
  void Leave();
  // The stored coins, or nothing for an unknown player.
  std::optional<int32_t> Coins(int32_t userId);

  const std::string& Instance() const { return instance_; }
  // The URI without its password, for logs.
  const std::string& Where() const { return where_; }

 private:
  class Params;
  void MakeSchema();
  void Prepare();
  void EnsureConnected();
  // Run: connected first, then Send; Send: the statement on the connection as it is.
  pg::Result Run(const char* statement, const Params& params, const char* what);
  pg::Result Send(const char* statement, const Params& params, const char* what);
  void Simple(const char* sql, const char* what);
  [[noreturn]] void Fail(const char* what, const std::string& why);
  static Params SpinParams(const SpinRequest& spin, const std::string& instance);
  SpinOutcome SpinOutcomeOf(const PGresult* r);

  std::string uri_;
  std::string where_;
  std::string instance_;
  pg::Conn conn_;
  bool prepared_ = false;
  bool left_ = false;
};
