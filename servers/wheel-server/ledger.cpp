/*
 * Wraps the SQLite game database for the admin tool. It reads player summaries and recent spins,
 * writes grants and admissions, and audits each balance against its ledger rows. Each method
 * prepares its own Statement and binds through a Statement::Use scope. Grant runs its read, check,
 * update and insert inside one Transaction, and Audit holds one read transaction across its
 * queries. UtcTime formats the millisecond timestamps the tables hold.
 */
#include "ledger.h"

#include <ctime>
#include <limits>

using wheeldb::Statement;

Ledger::Ledger(const std::string& path) : db_(path, wheeldb::Database::Mode::kExisting) {}

std::optional<PlayerSummary> Ledger::Player(int32_t userId) {
  // Every subquery reuses parameter ?1, so one Bind fills them all. COALESCE turns a player with
  // no spins or grants into zero sums rather than null.
  Statement s(db_,
              "SELECT name, coins, initial_coins,"
              " (SELECT COUNT(*) FROM spins WHERE user_id = ?1),"
              " (SELECT COALESCE(SUM(prize - stake), 0) FROM spins WHERE user_id = ?1),"
              " (SELECT COUNT(*) FROM grants WHERE user_id = ?1),"
              " (SELECT COALESCE(SUM(amount), 0) FROM grants WHERE user_id = ?1),"
              " (SELECT MIN(time_ms) FROM spins WHERE user_id = ?1),"
              " (SELECT MAX(time_ms) FROM spins WHERE user_id = ?1)"
              " FROM players WHERE user_id = ?1");
  Statement::Use use(s);
  use.Bind(1, userId);
  // No row means the player has no players row; the other columns are never read in that case.
  if (!use.Step()) return std::nullopt;
  PlayerSummary p;
  p.userId = userId;
  p.name = use.Blob(0);
  p.coins = use.Int(1);
  p.initialCoins = use.Int(2);
  p.spins = use.Int(3);
  p.spinsNet = use.Int(4);
  p.grants = use.Int(5);
  p.grantsNet = use.Int(6);
  // MIN and MAX over no spins are null, so they are left as empty optionals.
  if (!use.IsNull(7)) p.firstSpinMs = use.Int(7);
  if (!use.IsNull(8)) p.lastSpinMs = use.Int(8);
  return p;
}

std::vector<LedgerSpin> Ledger::Spins(int32_t userId, size_t limit) {
  // The inner query takes the newest `limit` spins by id and the outer query reorders them
  // ascending. For example, ids 1 to 50 with limit 20 give 31 to 50, oldest first.
  Statement s(db_,
              "SELECT spin_id, time_ms, address, stake, sector, prize, balance FROM"
              " (SELECT * FROM spins WHERE user_id = ?1 ORDER BY spin_id DESC LIMIT ?2)"
              " ORDER BY spin_id");
  Statement::Use use(s);
  use.Bind(1, userId).Bind(
      2, static_cast<int64_t>(std::min<size_t>(limit, std::numeric_limits<int64_t>::max())));
  std::vector<LedgerSpin> out;
  while (use.Step()) {
    LedgerSpin r;
    r.spinId = use.Int(0);
    r.timeMs = use.Int(1);
    r.userId = userId;
    r.address = use.Text(2);
    r.stake = use.Int(3);
    r.sector = use.Int(4);
    r.prize = use.Int(5);
    r.balance = use.Int(6);
    out.push_back(std::move(r));
  }
  return out;
}

int64_t Ledger::Grant(int32_t userId, int64_t amount, const std::string& reason, int64_t timeMs) {
  // Checked before the transaction starts, so an empty reason touches nothing.
  if (reason.empty()) throw LedgerError("a grant needs a reason");
  // The read, the range check, the update and the insert all run inside this Transaction, which is
  // committed only after the grant row is written.
  wheeldb::Transaction t(db_);
  int64_t coins = 0;
  {
    Statement s(db_, "SELECT coins FROM players WHERE user_id = ?1");
    Statement::Use use(s);
    use.Bind(1, userId);
    if (!use.Step()) {
      throw LedgerError("player " + std::to_string(userId) +
                        " has no row: a player's row is made by its first spin, from the initial coins");
    }
    coins = use.Int(0);
  }
  // For example, 100 coins with amount -150 gives -50 and is refused, while 100 with +50 gives
  // 150, which goes into both players and the grant row.
  const int64_t balance = coins + amount;
  // Keeps the stored balance between 0 and INT32_MAX, the int32 range admin_main also uses for
  // amounts.
  if (balance < 0 || balance > std::numeric_limits<int32_t>::max()) {
    throw LedgerError("player " + std::to_string(userId) + " has " + std::to_string(coins) + " coins; " +
                      std::to_string(amount) + " more would be " + std::to_string(balance) +
                      ", outside 0 to 2147483647");
  }
  {
    Statement s(db_, "UPDATE players SET coins = ?2 WHERE user_id = ?1");
    Statement::Use use(s);
    use.Bind(1, userId).Bind(2, balance);
    use.Step();
  }
  {
    Statement s(db_,
                "INSERT INTO grants (time_ms, user_id, amount, reason, balance) VALUES (?1, ?2, ?3, ?4, ?5)");
    Statement::Use use(s);
    use.Bind(1, timeMs).Bind(2, userId).Bind(3, amount).BindText(4, reason).Bind(5, balance);
    use.Step();
  }
  t.Commit();
  return balance;
}

void Ledger::Admit(int32_t userId, const std::string& address, int64_t expiresAt) {
  Statement s(db_, "INSERT OR REPLACE INTO admissions (user_id, address, expires_at) VALUES (?1, ?2, ?3)");
  Statement::Use use(s);
  use.Bind(1, userId).BindText(2, address).Bind(3, expiresAt);
  use.Step();
}

AuditReport Ledger::Audit() {
  // One read transaction: a server spinning beside the audit cannot make a balance and
  // its ledger disagree halfway through.
  db_.Exec("BEGIN");
  struct End {
    wheeldb::Database& db;
    // COMMIT runs from the destructor, so the read transaction ends even when a query throws; its
    // result is ignored.
    ~End() { sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr); }
  } end{db_};
  AuditReport report;
  {
    Statement s(
        db_,
        "SELECT (SELECT COUNT(*) FROM players), (SELECT COUNT(*) FROM spins), (SELECT COUNT(*) FROM grants)");
    Statement::Use use(s);
    // These counts only feed the summary; the mismatches come from the two queries below.
    if (use.Step()) {
      report.players = use.Int(0);
      report.spins = use.Int(1);
      report.grants = use.Int(2);
    }
  }
  {
    // Returns only players whose coins differ from initial coins plus spin net plus grant net. For
    // example, initial 1000, spins -40 and grants +100 should give 1060, so coins of 1050 are
    // reported.
    Statement s(db_,
                "SELECT p.user_id, p.coins, p.initial_coins,"
                " COALESCE(s.net, 0), COALESCE(g.net, 0)"
                " FROM players p"
                " LEFT JOIN (SELECT user_id, SUM(prize - stake) AS net FROM spins GROUP BY user_id) s"
                "   ON s.user_id = p.user_id"
                " LEFT JOIN (SELECT user_id, SUM(amount) AS net FROM grants GROUP BY user_id) g"
                "   ON g.user_id = p.user_id"
                " WHERE p.coins != p.initial_coins + COALESCE(s.net, 0) + COALESCE(g.net, 0)"
                " ORDER BY p.user_id");
    Statement::Use use(s);
    while (use.Step()) {
      const auto sign = [](int64_t v) { return (v >= 0 ? "+" : "") + std::to_string(v); };
      // Recomputes the same sum the WHERE clause compared, so the message can show it.
      const int64_t expected = use.Int(2) + use.Int(3) + use.Int(4);
      report.mismatches.push_back(AuditMismatch{
          static_cast<int32_t>(use.Int(0)), "coins " + std::to_string(use.Int(1)) + ", the ledger says " +
                                                std::to_string(expected) + " (initial " +
                                                std::to_string(use.Int(2)) + ", spins " + sign(use.Int(3)) +
                                                ", grants " + sign(use.Int(4)) + ")"});
    }
  }
  {
    // Ledger rows of a player who has no row: coins moved for nobody.
    Statement s(
        db_,
        "SELECT user_id, COUNT(*) FROM (SELECT user_id FROM spins UNION ALL SELECT user_id FROM grants)"
        " WHERE user_id NOT IN (SELECT user_id FROM players) GROUP BY user_id ORDER BY user_id");
    Statement::Use use(s);
    while (use.Step()) {
      report.mismatches.push_back(AuditMismatch{
          static_cast<int32_t>(use.Int(0)), std::to_string(use.Int(1)) + " ledger rows, but no player row"});
    }
  }
  return report;
}

// Splits ms into whole seconds for gmtime_r and a three-digit fraction; 1234 ms gives second 1 and
// ".234".
std::string UtcTime(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  // stamp receives the date and time down to seconds, and out appends a dot, three millisecond
  // digits and Z.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", stamp, static_cast<int>(((ms % 1000) + 1000) % 1000));
  return out;
}
