// The PostgreSQL store and the result feed against a private server (one for the whole
// program, a new database for each test): spins settled as SettleSpin settles them,
// two instances on one player, the announcements and the catching up after a lost
// connection, shared sessions and online counts, and errors that name the database.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <iostream>
#include <limits>
#include <thread>

#include "pg_store.h"
#include "private_postgres.h"
#include "result_feed.h"

namespace {

using Status = SpinOutcome::Status;

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SpinRequest Spin(int32_t user, int32_t opening, int32_t prize, const std::string& name = "p",
                 int32_t stake = 10) {
  SpinRequest s;
  s.userId = user;
  s.name = name;
  s.openingCoins = opening;
  s.stake = stake;
  s.sector = 3;
  s.prize = prize;
  s.address = "127.0.0.1:5001";
  s.timeMs = WallMs();
  return s;
}

// What the feed delivers within `ms`, waiting on its socket as an event loop would,
// until `count` results have come (or the connection is lost).
std::vector<SharedResult> Await(ResultFeed& feed, size_t count, int ms = 5000) {
  std::vector<SharedResult> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < count && feed.Healthy()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{feed.Socket(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
    for (SharedResult& r : feed.Take()) got.push_back(std::move(r));
  }
  return got;
}

// Waits until the feed has noticed that its connection is gone.
bool AwaitLoss(ResultFeed& feed, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (feed.Healthy() && std::chrono::steady_clock::now() < until) {
    pollfd p{feed.Socket(), POLLIN, 0};
    poll(&p, 1, 50);
    feed.Take();
  }
  return !feed.Healthy();
}

std::string Describe(const std::vector<SharedResult>& results) {
  std::string out;
  for (const SharedResult& r : results) {
    if (!out.empty()) out += ";";
    out += std::to_string(r.spinId) + " " + std::to_string(r.userId) + " " + r.instance;
  }
  return out;
}

class PgStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    missing_ = PrivatePostgres::Missing();
    if (!missing_.empty()) return;
    try {
      server_ = new PrivatePostgres();
      std::cout << "private PostgreSQL on port " << server_->Port() << ", ready in "
                << server_->SetUpSeconds() << " s\n";
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << "no PostgreSQL server here: " << missing_;
    ASSERT_NE(server_, nullptr) << failure_;
    if (!server_->Running()) server_->Start();
    static int databases = 0;
    uri_ = server_->CreateDatabase("t" + std::to_string(++databases));
  }
  std::string One(const std::string& sql) { return PgSession(uri_).One(sql); }
  void Exec(const std::string& sql) { PgSession(uri_).Exec(sql); }

  static inline PrivatePostgres* server_ = nullptr;
  static inline std::string missing_;
  static inline std::string failure_;
  std::string uri_;
};

TEST_F(PgStoreTest, APlayersRowComesWithItsFirstSpinAndTheLedgerNamesTheInstance) {
  const std::string name("\x00\xcd\xe6\xbc\xd2\xff", 6);  // bytes, whatever they are
  PgPlayerStore a(uri_, "a");
  EXPECT_EQ(a.Find(5), std::nullopt);
  EXPECT_EQ(One("SELECT COUNT(*) FROM players"), "0") << "a lookup writes nothing";
  const SpinOutcome first = a.Spin(Spin(5, 1000, 20, name));
  EXPECT_EQ(first.status, Status::kDone);
  EXPECT_EQ(first.coins, 1010);
  EXPECT_GT(first.spinId, 0);
  EXPECT_EQ(One("SELECT encode(name, 'hex') || ' ' || initial_coins FROM players WHERE user_id = 5"),
            "00cde6bcd2ff 1000");
  ASSERT_TRUE(a.Find(5).has_value());
  EXPECT_EQ(a.Find(5)->name, name);

  // A second instance (a connection of its own, the schema already made) settles
  // against the stored balance, not the opening coins it brings.
  PgPlayerStore b(uri_, "b");
  const SpinOutcome second = b.Spin(Spin(5, 77, 0, "renamed"));
  EXPECT_EQ(second.status, Status::kDone);
  EXPECT_EQ(second.coins, 1000);
  EXPECT_GT(second.spinId, first.spinId);
  const auto found = a.Find(5);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->coins, 1000);
  EXPECT_EQ(found->name, "renamed") << "the row follows the name of the last spin";
  EXPECT_EQ(One("SELECT string_agg(user_id || ' ' || address || ' ' || stake || ' ' || sector || ' ' || prize"
                " || ' ' || balance || ' ' || instance, ';' ORDER BY spin_id) FROM spins"),
            "5 127.0.0.1:5001 10 3 20 1010 a;5 127.0.0.1:5001 10 3 0 1000 b");
  EXPECT_EQ(a.Coins(6), std::nullopt);
  EXPECT_EQ(b.Coins(5), 1000);
}

TEST_F(PgStoreTest, SpinsAreSettledByTheRuleOfSettleSpinAndARefusalWritesNothing) {
  PgPlayerStore store(uri_, "a");
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    int64_t stored;  // -1: no row, the opening coins count
    int32_t opening;
    int32_t stake;
    int32_t prize;
    Status status;  // written out, so that SettleSpin is checked too
  } cases[] = {
      {"new player with exactly the stake", -1, 10, 10, 0, Status::kDone},
      {"new player one coin short: no row", -1, 9, 10, 0, Status::kTooFewCoins},
      {"new player whose prize would pass 2^31-1: no row", -1, kMax, 10, 11, Status::kBalanceLimit},
      {"stored balance short, opening coins plenty", 5, 1000, 10, 0, Status::kTooFewCoins},
      {"stored balance exactly the stake", 10, 0, 10, 4, Status::kDone},
      {"empty balance, no stake", 0, 0, 0, 0, Status::kDone},
      {"empty balance, a stake of one", 0, 1000, 1, 0, Status::kTooFewCoins},
      {"the prize lands exactly on 2^31-1", 2147483000, 0, 10, 657, Status::kDone},
      {"one coin past 2^31-1", 2147483000, 0, 10, 658, Status::kBalanceLimit},
      {"at 2^31-1, prize equal to the stake", kMax, 0, 10, 10, Status::kDone},
      {"at 2^31-1, a free prize of one", kMax, 0, 0, 1, Status::kBalanceLimit},
  };
  int32_t user = 100;
  for (const Case& k : cases) {
    ++user;
    const std::string u = std::to_string(user);
    if (k.stored >= 0) {
      Exec("INSERT INTO players (user_id, name, coins, initial_coins) VALUES (" + u + ", 'old', " +
           std::to_string(k.stored) + ", 0)");
    }
    const int32_t before = k.stored >= 0 ? static_cast<int32_t>(k.stored) : k.opening;
    const SpinOutcome rule = SettleSpin(before, k.stake, k.prize);
    ASSERT_EQ(rule.status, k.status) << k.what;
    SpinRequest spin = Spin(user, k.opening, k.prize, "new", k.stake);
    const SpinOutcome out = store.Spin(spin);
    EXPECT_EQ(out.status, rule.status) << k.what;
    EXPECT_EQ(out.coins, rule.coins) << k.what;
    const std::string row =
        One("SELECT coins || ' ' || convert_from(name, 'UTF8') FROM players WHERE user_id = " + u);
    const std::string spins =
        One("SELECT COUNT(*) || ' ' || COALESCE(MAX(balance), -1) FROM spins WHERE user_id = " + u);
    if (k.status == Status::kDone) {
      EXPECT_GT(out.spinId, 0) << k.what;
      EXPECT_EQ(row, std::to_string(rule.coins) + " new") << k.what;
      EXPECT_EQ(spins, "1 " + std::to_string(rule.coins)) << k.what;
    } else {
      EXPECT_EQ(out.spinId, 0) << k.what;
      EXPECT_EQ(row, k.stored >= 0 ? std::to_string(k.stored) + " old" : "") << k.what;
      EXPECT_EQ(spins, "0 -1") << k.what;
    }
  }

  // A balance the wire cannot carry was not written by a server: the spin fails and
  // changes nothing, as a lookup does.
  for (const char* coins : {"2147483648", "-1"}) {
    Exec(std::string("INSERT INTO players (user_id, name, coins, initial_coins) VALUES (900, 'x', ") + coins +
         ", 0) ON CONFLICT (user_id) DO UPDATE SET coins = EXCLUDED.coins");
    try {
      store.Spin(Spin(900, 1000, 10));
      ADD_FAILURE() << coins << " coins: no error";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find("outside 0 to 2147483647"), std::string::npos) << e.what();
    }
    EXPECT_THROW(store.Find(900), StoreError);
    EXPECT_EQ(One("SELECT coins FROM players WHERE user_id = 900"), coins);
  }
  EXPECT_EQ(One("SELECT COUNT(*) FROM spins WHERE user_id = 900"), "0");
  EXPECT_EQ(store.Spin(Spin(5, 100, 0)).status, Status::kDone) << "the store goes on after a failed spin";
}

TEST_F(PgStoreTest, TwoInstancesSpinningOnePlayerAtOnceLoseNoUpdate) {
  constexpr int kSpins = 150;
  constexpr int32_t kOpening = 100;
  struct Tally {
    int64_t net = 0;
    int done = 0;
    int refused = 0;
    std::string error;
  } tally[2];
  {
    // Both start on a player without a row: their first spins race to insert it.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        try {
          PgPlayerStore store(uri_, t == 0 ? "a" : "b");
          ++ready;
          while (ready < 2) std::this_thread::yield();
          for (int i = 0; i < kSpins; ++i) {
            const int32_t prize = (i * 7 + t * 3) % 23;  // 0..22 against a stake of 10
            const SpinOutcome out = store.Spin(Spin(42, kOpening, prize));
            if (out.status == Status::kDone) {
              tally[t].net += prize - 10;
              ++tally[t].done;
            } else {
              ++tally[t].refused;
            }
          }
        } catch (const std::exception& e) {
          tally[t].error = e.what();
          ++ready;
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  ASSERT_EQ(tally[0].error, "");
  ASSERT_EQ(tally[1].error, "");
  const int done = tally[0].done + tally[1].done;
  EXPECT_EQ(done + tally[0].refused + tally[1].refused, 2 * kSpins);
  EXPECT_GT(done, kSpins) << "most spins go through";
  PgPlayerStore check(uri_, "c");
  EXPECT_EQ(check.Coins(42), kOpening + tally[0].net + tally[1].net);
  EXPECT_EQ(One("SELECT COUNT(*) FROM spins WHERE user_id = 42"), std::to_string(done));
  EXPECT_EQ(One("SELECT initial_coins FROM players WHERE user_id = 42"), std::to_string(kOpening));
  // Each ledger row follows from the one before: the spins were settled one after another.
  EXPECT_EQ(One("SELECT COUNT(*) FROM (SELECT balance, stake, prize,"
                " LAG(balance, 1, " +
                std::to_string(kOpening) +
                "::BIGINT) OVER (ORDER BY spin_id) AS before"
                " FROM spins WHERE user_id = 42) t WHERE balance <> before - stake + prize"),
            "0");
  EXPECT_EQ(One("SELECT COUNT(DISTINCT instance) FROM spins"), "2");
}

// Spins that arrived together: one transaction, settled in turn (a player's second
// spin sees its first), announced once each, and two instances committing groups of
// the same players in opposite orders never deadlock.
TEST_F(PgStoreTest, AGroupOfSpinsIsOneTransactionSettledInTurn) {
  PgPlayerStore store(uri_, "a");
  ResultFeed feed(uri_, "b");
  const std::vector<SpinRequest> group = {Spin(7, 15, 20), Spin(3, 100, 0), Spin(7, 15, 0), Spin(7, 15, 0)};
  const std::vector<SpinOutcome> out = store.SpinMany(group);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].status, Status::kDone);
  EXPECT_EQ(out[0].coins, 25);
  EXPECT_EQ(out[1].coins, 90);
  EXPECT_EQ(out[2].coins, 15) << "after the first of the group";
  EXPECT_EQ(out[3].coins, 5);
  EXPECT_LT(out[0].spinId, out[2].spinId);
  EXPECT_EQ(store.Coins(7), 5);
  EXPECT_EQ(Describe(Await(feed, 4)),
            std::to_string(out[1].spinId) + " 3 a;" + std::to_string(out[0].spinId) + " 7 a;" +
                std::to_string(out[2].spinId) + " 7 a;" + std::to_string(out[3].spinId) + " 7 a")
      << "one announcement a spin, in the order the group settled them (by player)";
  // The fourth finds 5 coins: refused, and the group's others stand.
  const std::vector<SpinOutcome> more = store.SpinMany({Spin(7, 15, 0), Spin(3, 100, 10)});
  EXPECT_EQ(more[0].status, Status::kTooFewCoins);
  EXPECT_EQ(more[1].coins, 90);

  std::string errors[2];
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        try {
          PgPlayerStore mine(uri_, t == 0 ? "a" : "b");
          for (int i = 0; i < 100; ++i) {
            std::vector<SpinRequest> g;
            for (int32_t u = 100; u < 106; ++u) g.push_back(Spin(t == 0 ? u : 205 - u, 1000000, 10));
            mine.SpinMany(g);
          }
        } catch (const std::exception& e) {
          errors[t] = e.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  EXPECT_EQ(One("SELECT COUNT(*) FROM spins WHERE user_id BETWEEN 100 AND 105"), "1200");
}

TEST_F(PgStoreTest, AFirstSpinThatMeetsAnotherInstancesNewRowSettlesAgainstThatRow) {
  PgPlayerStore store(uri_, "a");
  PgSession other(uri_);
  // Another instance is inserting the player's row and has not committed yet.
  other.Exec("BEGIN; INSERT INTO players (user_id, name, coins, initial_coins) VALUES (77, 'x', 500, 500)");
  SpinOutcome out;
  std::string error;
  std::thread spin([&] {
    try {
      out = store.Spin(Spin(77, 1000, 0));
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // Commit only once the spin waits on that row, so that it takes the conflict's path.
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = One("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'wheel-server a'"
                  " AND wait_event_type = 'Lock' AND datname = current_database()") == "1";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  other.Exec("COMMIT");
  spin.join();
  ASSERT_EQ(error, "");
  EXPECT_TRUE(waiting) << "the spin never waited on the new row";
  EXPECT_EQ(out.status, Status::kDone);
  EXPECT_EQ(out.coins, 490) << "the other instance's row counts, not this spin's opening coins";
  EXPECT_EQ(One("SELECT coins || ' ' || initial_coins FROM players WHERE user_id = 77"), "490 500");
}

TEST_F(PgStoreTest, TheFeedHearsWhatOtherInstancesCommitAndNothingElse) {
  PgPlayerStore a(uri_, "a");
  PgPlayerStore b(uri_, "b");
  ResultFeed feedB(uri_, "b");
  ResultFeed feedC(uri_, "c");
  const std::string name("\xcd\xe6 \x00", 4);
  const SpinOutcome a1 = a.Spin(Spin(5, 1000, 20, name));
  const SpinOutcome b1 = b.Spin(Spin(6, 1000, 0));
  EXPECT_EQ(a.Spin(Spin(7, 5, 0)).status, Status::kTooFewCoins);
  Exec("INSERT INTO players (user_id, name, coins, initial_coins) VALUES (8, 'x', -1, 0)");
  EXPECT_THROW(a.Spin(Spin(8, 1000, 0)), StoreError);  // rolled back
  SpinRequest last = Spin(9, 1000, 0, "");
  last.sector = 8;
  const SpinOutcome a2 = a.Spin(last);

  // Announcements arrive in commit order: a2 coming after a1 shows that b's spin, the
  // refused one and the failed one were never delivered.
  const std::vector<SharedResult> heard = Await(feedB, 2);
  ASSERT_EQ(heard.size(), 2u) << Describe(heard);
  EXPECT_EQ(heard[0].spinId, a1.spinId);
  EXPECT_EQ(heard[0].userId, 5);
  EXPECT_EQ(heard[0].name, name);
  EXPECT_EQ(heard[0].prize, 20);
  EXPECT_EQ(heard[0].sector, 3);
  EXPECT_EQ(heard[0].instance, "a");
  EXPECT_EQ(heard[1].spinId, a2.spinId);
  EXPECT_EQ(heard[1].name, "");
  EXPECT_EQ(heard[1].sector, 8);
  const std::vector<SharedResult> heardC = Await(feedC, 3);
  EXPECT_EQ(Describe(heardC), Describe({heard[0], SharedResult{b1.spinId, 6, "p", 0, 3, "b"}, heard[1]}));
  EXPECT_EQ(feedB.Malformed(), 0u);

  // Something else on the channel is counted and skipped.
  Exec("NOTIFY gyrelot_results, 'not a result'");
  Exec("SELECT pg_notify('gyrelot_results', '99 1 2 3 x 4g')");
  const SpinOutcome a3 = a.Spin(Spin(5, 1000, 0));
  const std::vector<SharedResult> after = Await(feedB, 1);
  ASSERT_EQ(after.size(), 1u) << Describe(after);
  EXPECT_EQ(after[0].spinId, a3.spinId);
  EXPECT_EQ(feedB.Malformed(), 2u);
}

TEST(ResultFeedParse, ReadsAnnouncementsAndRefusesAnythingElse) {
  SharedResult r;
  ASSERT_TRUE(ResultFeed::Parse("1042 -5 20 3 wheel-a 00cDe6ff", r));
  EXPECT_EQ(r.spinId, 1042);
  EXPECT_EQ(r.userId, -5);
  EXPECT_EQ(r.prize, 20);
  EXPECT_EQ(r.sector, 3);
  EXPECT_EQ(r.instance, "wheel-a");
  EXPECT_EQ(r.name, std::string("\x00\xcd\xe6\xff", 4));
  ASSERT_TRUE(ResultFeed::Parse("7 1 0 8 b ", r)) << "an empty name";
  EXPECT_EQ(r.name, "");
  for (const char* bad :
       {"", "7 1 0 8 b", "7 1 0 8  41", "0 1 0 8 b 41", "x 1 0 8 b 41", "7 1 0 8 b 4", "7 1 0 8 b 4g",
        "7 1 0 8 b 41 42", "7 2147483648 0 8 b 41", "7 1 0 8 b 41 ", "7 1 +0 8 b 41"}) {
    EXPECT_FALSE(ResultFeed::Parse(bad, r)) << '"' << bad << '"';
  }
}

TEST_F(PgStoreTest, AfterALostConnectionTheFeedCatchesUpOnTheMissedResultsOnce) {
  PgPlayerStore a(uri_, "a");
  PgPlayerStore b(uri_, "b");
  ResultFeed feed(uri_, "b");
  const int64_t s1 = a.Spin(Spin(5, 1000, 1)).spinId;
  // A spin of a third instance draws its id and has not committed yet, while a later
  // spin commits and is heard: ids are not in commit order.
  PgSession slow(uri_);
  slow.Exec("BEGIN");
  const std::string slowId = slow.One(
      "INSERT INTO spins (time_ms, user_id, address, stake, sector, prize, balance, instance) VALUES (" +
      std::to_string(WallMs()) + ", 5, '127.0.0.1:9', 10, 2, 30, 0, 'x') RETURNING spin_id");
  const int64_t s2 = a.Spin(Spin(5, 1000, 2)).spinId;
  ASSERT_GT(s2, std::stoll(slowId));
  EXPECT_EQ(Describe(Await(feed, 2)), Describe({{s1, 5, "", 1, 3, "a"}, {s2, 5, "", 2, 3, "a"}}));

  Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'wheel-server b "
      "results'"
      " AND datname = current_database()");
  ASSERT_TRUE(AwaitLoss(feed));
  EXPECT_EQ(feed.Socket(), -1);
  EXPECT_TRUE(feed.Take().empty());
  // Committed while nobody listened.
  slow.Exec("COMMIT");
  const int64_t s3 = a.Spin(Spin(5, 1000, 3, "later")).spinId;
  b.Spin(Spin(6, 1000, 0));  // its own: never delivered
  const int64_t s4 = a.Spin(Spin(5, 1000, 4, "later")).spinId;

  const std::vector<SharedResult> missed = feed.Reconnect();
  ASSERT_TRUE(feed.Healthy());
  EXPECT_GE(feed.Socket(), 0);
  EXPECT_EQ(
      Describe(missed),
      Describe({{std::stoll(slowId), 5, "", 30, 2, "x"}, {s3, 5, "", 3, 3, "a"}, {s4, 5, "", 4, 3, "a"}}));
  ASSERT_EQ(missed.size(), 3u);
  EXPECT_EQ(missed[1].prize, 3);
  EXPECT_EQ(missed[1].name, "later") << "the player's name, from its row";
  // Listening again: the next one comes as before, and nothing twice.
  const int64_t s5 = a.Spin(Spin(5, 1000, 5)).spinId;
  EXPECT_EQ(Describe(Await(feed, 1)), Describe({{s5, 5, "", 5, 3, "a"}}));
  EXPECT_EQ(Describe(Await(feed, 1, 200)), "");
}

// A shared session as "name address last-start", or "none".
std::string Shared(PgPlayerStore& store, int32_t user, int32_t session) {
  const std::optional<SharedSession> s = store.FindSharedSession(user, session);
  if (!s) return "none";
  EXPECT_EQ(s->userId, user);
  EXPECT_EQ(s->sessionId, session);
  return s->name + " " + s->address + " " + std::to_string(s->lastStartMs);
}

TEST_F(PgStoreTest, SessionsAreSharedAcrossInstancesAndAStopDeletesNoOnesSession) {
  PgPlayerStore a(uri_, "a");
  PgPlayerStore b(uri_, "b");
  const std::string name("\xcd\xe6\x00\xff", 4);
  a.ShareSession({5, 111, name, "10.0.0.5", 0});
  EXPECT_EQ(Shared(b, 5, 111), name + " 10.0.0.5 0") << "another instance takes it up";
  EXPECT_EQ(Shared(b, 5, 112), "none") << "another session id";
  EXPECT_EQ(Shared(b, 6, 111), "none") << "another player";

  // A spin records its start in the player's session.
  SpinRequest spin = Spin(5, 1000, 0);
  spin.timeMs = 1765000000123;
  a.Spin(spin);
  EXPECT_EQ(Shared(b, 5, 111), name + " 10.0.0.5 1765000000123");

  // A new login replaces the earlier session.
  b.ShareSession({5, 222, "again", "10.0.0.6", 0});
  EXPECT_EQ(Shared(a, 5, 111), "none");
  EXPECT_EQ(Shared(a, 5, 222), "again 10.0.0.6 0");

  // A's clean stop: its sessions go in, b's stay, and a's stale view of player 5 (whose
  // session is now b's) does not replace b's.
  b.ShareSession({6, 333, "six", "10.0.0.7", 0});
  SavedSession stale{5, 111, "p", "10.0.0.5", 5001, true, 1765000000000, 1765000000123, 1000};
  SavedSession mine{7, 444, "seven", "10.0.0.8", 5002, true, 1765000000000, std::nullopt, 50};
  a.SaveSessions({mine, stale});
  EXPECT_EQ(Shared(a, 5, 222), "again 10.0.0.6 0");
  EXPECT_EQ(Shared(a, 5, 111), "none");
  EXPECT_EQ(Shared(a, 6, 333), "six 10.0.0.7 0");
  EXPECT_EQ(Shared(b, 7, 444), "seven 10.0.0.8 0");
  EXPECT_EQ(One("SELECT instance FROM sessions WHERE user_id = 7"), "a");
  EXPECT_TRUE(b.TakeSessions().empty()) << "sessions are taken up one by one, on demand";
  EXPECT_EQ(One("SELECT COUNT(*) FROM sessions"), "3");

  // A logout ends exactly that session.
  a.EndSharedSession(5, 111);
  EXPECT_EQ(Shared(b, 5, 222), "again 10.0.0.6 0") << "another session id ends nothing";
  a.EndSharedSession(5, 222);
  EXPECT_EQ(Shared(b, 5, 222), "none");
}

TEST_F(PgStoreTest, OnlineCountsSumTheOtherInstancesAndASilentOneDropsOut) {
  PgPlayerStore a(uri_, "a");
  PgPlayerStore b(uri_, "b");
  PgPlayerStore c(uri_, "c");
  const int64_t t = 1765000000000;
  EXPECT_EQ(a.ShareOnline(5, t), 0) << "alone";
  EXPECT_EQ(b.ShareOnline(7, t + 100), 5);
  EXPECT_EQ(a.ShareOnline(6, t + 1000), 7) << "its own count is not in the sum";
  EXPECT_EQ(c.ShareOnline(1, t + 6099), 13);
  EXPECT_EQ(c.ShareOnline(1, t + 6100), 6) << "b last told at t+100: out after 6 s";
  EXPECT_EQ(c.ShareOnline(1, t + 7000), 0);
  EXPECT_EQ(b.ShareOnline(2, t + 7000), 1) << "b is back with its next count";
  // A clean stop takes the count away at once.
  c.Leave();
  EXPECT_EQ(b.ShareOnline(2, t + 7001), 0);
  EXPECT_EQ(One("SELECT string_agg(instance, ',' ORDER BY instance) FROM instances"), "a,b");
  {
    PgPlayerStore d(uri_, "d");
    d.ShareOnline(4, t + 7002);
    EXPECT_EQ(b.ShareOnline(2, t + 7003), 4);
  }
  EXPECT_EQ(b.ShareOnline(2, t + 7004), 0) << "a store that goes away leaves";
}

TEST(PgStoreNames, UrisAreRecognisedAndShownWithoutTheirPassword) {
  for (const char* uri : {"postgresql://db/wheel", "postgres://u@db:5433/wheel", "postgresql://"}) {
    EXPECT_TRUE(PgPlayerStore::IsUri(uri)) << uri;
  }
  for (const char* path :
       {"/var/lib/wheel.db", "wheel.db", "postgresql:/x", "POSTGRESQL://db", "./postgres://x"}) {
    EXPECT_FALSE(PgPlayerStore::IsUri(path)) << path;
  }
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"postgresql://game:secret@db.example:5432/wheel", "postgresql://game@db.example:5432/wheel"},
      {"postgresql://game@db/wheel", "postgresql://game@db/wheel"},
      {"postgresql://db/wheel?user=game&password=secret&sslmode=require",
       "postgresql://db/wheel?user=game&password=*&sslmode=require"},
      {"postgresql://g:p%40ss@[::1]:5432/w", "postgresql://g@[::1]:5432/w"},
      {"postgresql://db:5432/w@x", "postgresql://db:5432/w@x"},
      {"host=db password='se cret' user=game", "host=db password=* user=game"},
  };
  for (const auto& k : cases) EXPECT_EQ(pg::Redacted(k.uri), k.shown) << k.uri;
}

TEST_F(PgStoreTest, ErrorsNameTheDatabaseWithoutItsPassword) {
  const struct {
    std::string uri;
    const char* instance;
    std::vector<std::string> said;
  } cases[] = {
      {"postgresql://game:secret@127.0.0.1:1/wheel", "a", {"postgresql://game@127.0.0.1:1/wheel", "refused"}},
      {"postgresql://127.0.0.1:" + std::to_string(server_->Port()) +
           "/nosuchdb?user=postgres&password=secret",
       "a",
       {"password=*", "nosuchdb", "does not exist"}},
      {"postgresql://[::1", "a", {"postgresql://[::1", "cannot connect"}},
      {uri_, "", {"instance name"}},
      {uri_, "a b", {"instance name \"a b\""}},
  };
  for (const auto& k : cases) {
    for (int feed = 0; feed < 2; ++feed) {
      try {
        if (feed == 1) {
          ResultFeed f(k.uri, k.instance);
        } else {
          PgPlayerStore s(k.uri, k.instance);
        }
        ADD_FAILURE() << k.uri << ": no error";
      } catch (const StoreError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        for (const std::string& part : k.said)
          EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
      }
    }
  }
}

TEST_F(PgStoreTest, StoresAndFeedsWorkAgainWhenTheDatabaseIsBack) {
  PgPlayerStore a(uri_, "a");
  PgPlayerStore b(uri_, "b");
  ResultFeed feed(uri_, "c");
  const int64_t before = a.Spin(Spin(5, 1000, 0)).spinId;
  EXPECT_EQ(Await(feed, 1).size(), 1u);

  server_->Stop();
  ASSERT_TRUE(AwaitLoss(feed)) << "the server's shutdown reaches the feed";
  try {
    a.Spin(Spin(5, 1000, 0));
    ADD_FAILURE() << "a spin without a database";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find(pg::Redacted(uri_)), std::string::npos) << e.what();
  }
  EXPECT_THROW(a.Find(5), StoreError);
  EXPECT_THROW(feed.Reconnect(), StoreError);
  EXPECT_FALSE(feed.Healthy());
  EXPECT_EQ(feed.Socket(), -1);

  server_->Start();
  // The first call after the restart goes through: a store that failed meanwhile, and
  // one that never noticed the database was gone.
  const SpinOutcome afterA = a.Spin(Spin(5, 1000, 7));
  const SpinOutcome afterB = b.Spin(Spin(6, 1000, 8));
  EXPECT_EQ(afterA.status, Status::kDone);
  EXPECT_EQ(afterB.status, Status::kDone);
  EXPECT_EQ(a.Coins(5), 987) << "1000, -10, then -10 +7: the failed spin took nothing";
  b.ShareSession({6, 1, "six", "10.0.0.1", 0});
  EXPECT_TRUE(a.FindSharedSession(6, 1).has_value());
  const std::vector<SharedResult> missed = feed.Reconnect();
  EXPECT_EQ(Describe(missed),
            Describe({{afterA.spinId, 5, "", 7, 3, "a"}, {afterB.spinId, 6, "", 8, 3, "b"}}));
  EXPECT_GT(afterA.spinId, before);
}

}  // namespace
