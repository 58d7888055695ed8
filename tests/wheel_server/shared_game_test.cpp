// Two instances of the game over one shared store, driven directly: a player moved
// by the balancer is taken up without a new login on the same terms as at home (its
// id, from its address), other instances' results reach this one's players, and the
// login reply counts the players of every instance. The shared part of the store is
// kept in memory here; the PostgreSQL store has tests of its own.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "../portable/temp_dir.h"
#include "../portable/test_bytes.h"
#include "scripted_random.h"
#include "wheel_game.h"
#include "wire/uGyrelot_Struc.h"

using namespace std::chrono_literals;

namespace {

Endpoint At(const char* ip, uint16_t port) {
  return Endpoint(asio::ip::make_address(ip), port);
}

// The shared sessions of every instance, as one database would hold them.
struct SharedBoard {
  std::map<int32_t, SharedSession> sessions;  // by user: the latest login wins
  int lookups = 0;
  bool failing = false;
};

// One instance's view: balances in the common SQLite file, sessions on the board.
class SharingStore : public PlayerStore {
 public:
  SharingStore(SqlitePlayerStore& inner, SharedBoard& board) : inner_(inner), board_(board) {}
  std::optional<PlayerRecord> Find(int32_t userId) override { return inner_.Find(userId); }
  SpinOutcome Spin(const SpinRequest& spin) override { return inner_.Spin(spin); }
  bool Admitted(int32_t u, const std::string& a, int64_t n) override { return inner_.Admitted(u, a, n); }
  void SaveSessions(const std::vector<SavedSession>&) override {}
  std::vector<SavedSession> TakeSessions() override { return {}; }
  void ShareSession(const SharedSession& s) override {
    Check();
    board_.sessions[s.userId] = s;
  }
  std::optional<SharedSession> FindSharedSession(int32_t userId, int32_t sessionId) override {
    ++board_.lookups;
    Check();
    const auto it = board_.sessions.find(userId);
    if (it == board_.sessions.end() || it->second.sessionId != sessionId) return std::nullopt;
    return it->second;
  }
  void EndSharedSession(int32_t userId, int32_t sessionId) override {
    const auto it = board_.sessions.find(userId);
    if (it != board_.sessions.end() && it->second.sessionId == sessionId) board_.sessions.erase(it);
  }

 private:
  void Check() const {
    if (board_.failing) throw StoreError("database shared: connection lost");
  }
  SqlitePlayerStore& inner_;
  SharedBoard& board_;
};

class SharedGame : public ::testing::Test {
 protected:
  SharedGame() {
    settings.sharedSessions = true;
    for (int i = 0; i < 2; ++i) {
      stores[i] = std::make_unique<SharingStore>(sqlite, board);
      games[i] = std::make_unique<WheelGame>(
          settings, table, *stores[i], random[i], [this](const std::string& line) { log.push_back(line); },
          [this] { return wallMs; });
    }
  }

  std::vector<Outgoing> Send(int instance, const std::vector<uint8_t>& bytes, const Endpoint& from) {
    const Bytes exact = ExactCopy(bytes, bytes.size());
    return games[instance]->Handle(exact.data(), exact.size(), from, now);
  }
  template <size_t N>
  std::vector<Outgoing> Send(int instance, const std::array<uint8_t, N>& record, const Endpoint& from) {
    return Send(instance, std::vector<uint8_t>(record.begin(), record.end()), from);
  }
  wheel::TWheelLoginReply Login(int instance, int32_t userId, const Endpoint& from) {
    const auto out = Send(instance, wheel::Encode(wheel::MakeLoginRequest(userId, "p")), from);
    wheel::TWheelLoginReply reply;
    EXPECT_EQ(out.size(), 1u);
    if (!out.empty()) {
      EXPECT_TRUE(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply));
    }
    return reply;
  }
  std::vector<Outgoing> Request(int instance, int32_t msgId, int32_t userId, int32_t sessionId,
                                const Endpoint& from) {
    return Send(instance, wheel::Encode(wheel::MakeRequest(msgId, userId, sessionId)), from);
  }
  // A login at `instance` and the heartbeat that proves its address.
  int32_t Join(int instance, int32_t userId, const Endpoint& from) {
    const auto reply = Login(instance, userId, from);
    EXPECT_EQ(reply.ResultCode, 0);
    Request(instance, wheel::WHEEL_HEARTBEAT, userId, reply.SessionId, from);
    return reply.SessionId;
  }
  wheel::TWheelStartReply Start(int instance, int32_t userId, int32_t sessionId, const Endpoint& from,
                                std::vector<Outgoing>* all = nullptr) {
    random[instance].QueueSector(table, 4);  // prize 20
    const auto out = Request(instance, wheel::WHEEL_START, userId, sessionId, from);
    wheel::TWheelStartReply reply;
    reply.ResultCode = 255;
    if (!out.empty()) {
      EXPECT_TRUE(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply));
    }
    if (all != nullptr) *all = out;
    return reply;
  }

  TempDir dir;
  SqlitePlayerStore sqlite{dir.File("wheel.db")};
  SharedBoard board;
  PrizeTable table{kDefaultPrizes, kDefaultWeights};
  ScriptedRandom random[2];
  GameSettings settings;
  std::unique_ptr<SharingStore> stores[2];
  std::unique_ptr<WheelGame> games[2];
  std::vector<std::string> log;
  Clock::time_point now = Clock::time_point{} + 1000h;
  int64_t wallMs = 1765000000000;
  const Endpoint home = At("10.0.0.7", 5001);
};

TEST_F(SharedGame, APlayerMovedToAnotherInstancePlaysOnWithoutANewLogin) {
  const int32_t session = Join(0, 7, home);
  now += 1s;
  ASSERT_EQ(Start(0, 7, session, home).Balance, 1010);

  // Instance 0 is gone; the balancer sends the player to instance 1, from a new port.
  now += 2s;
  const Endpoint moved = At("10.0.0.7", 6001);
  EXPECT_TRUE(Request(1, wheel::WHEEL_HEARTBEAT, 7, session, moved).empty());
  EXPECT_EQ(games[1]->OnlineCount(), 1u);
  EXPECT_EQ(games[1]->Counters().adopted, 1u);
  std::vector<Outgoing> out;
  const auto spun = Start(1, 7, session, moved, &out);
  EXPECT_EQ(spun.ResultCode, 0);
  EXPECT_EQ(spun.Balance, 1020) << "the stored balance, not a fresh player's";
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].to, moved);
  EXPECT_EQ(sqlite.Coins(7), 1020);
}

TEST_F(SharedGame, OnlyTheSessionsIdFromItsAddressIsTakenUp) {
  const int32_t session = Join(0, 7, home);
  struct Case {
    const char* what;
    int32_t sessionId;
    Endpoint from;
  } cases[] = {
      {"another address with the right id", session, At("10.0.0.99", 5001)},
      {"the right address with a wrong id", session ^ 1, At("10.0.0.7", 5002)},
      {"session id 0 (no session yet)", 0, At("10.0.0.7", 5003)},
  };
  // A refusal to an address that has not proved itself is paid for with what it sent,
  // so it may not be answered at all (255): either way no spin.
  for (const Case& k : cases) {
    const auto refused = Start(1, 7, k.sessionId, k.from);
    EXPECT_TRUE(refused.ResultCode == kNoSession || refused.ResultCode == 255) << k.what;
  }
  EXPECT_EQ(games[1]->SessionCount(), 0u);
  EXPECT_EQ(board.lookups, 2) << "id 0 never costs the store a query";

  // A logout ends the shared session: nobody takes it up afterwards.
  Request(0, wheel::WHEEL_LOGOUT, 7, session, home);
  EXPECT_TRUE(board.sessions.empty());
  EXPECT_NE(Start(1, 7, session, home).ResultCode, 0);
  EXPECT_EQ(games[1]->Counters().adopted, 0u);
  EXPECT_EQ(sqlite.Coins(7), std::nullopt) << "no spin anywhere";
}

TEST_F(SharedGame, LookupsOfOneAddressArePaidForLikeLogins) {
  // Made-up ids from one address: the store is asked at most as often as that address
  // may log in (20 a second, ten seconds' worth in the bucket).
  const Endpoint flood = At("10.0.0.50", 7000);
  for (int32_t i = 1; i <= 1000; ++i) Request(1, wheel::WHEEL_HEARTBEAT, i, i, flood);
  EXPECT_EQ(board.lookups, 200);
  // Another address is not affected.
  const int32_t session = Join(0, 7, home);
  Request(1, wheel::WHEEL_HEARTBEAT, 7, session, home);
  EXPECT_EQ(games[1]->Counters().adopted, 1u);
}

TEST_F(SharedGame, AStoreThatFailsLeavesTheRequestUnansweredAndTheGameRunning) {
  const int32_t session = Join(0, 7, home);
  board.failing = true;
  EXPECT_NE(Start(1, 7, session, home).ResultCode, 0);
  EXPECT_EQ(games[1]->SessionCount(), 0u);
  board.failing = false;
  EXPECT_EQ(Start(1, 7, session, home).ResultCode, 0);
}

TEST_F(SharedGame, AnotherInstancesResultReachesEveryLivePlayerHereButTheSpinner) {
  const Endpoint p1 = At("10.0.0.1", 5001), p2 = At("10.0.0.2", 5001), p3 = At("10.0.0.3", 5001);
  const int32_t s1 = Join(1, 1, p1);
  const int32_t s2 = Join(1, 2, p2);
  Join(1, 3, p3);
  // 20 s later players 1 and 2 are heard from; player 3 stays silent past the time-out.
  now += 20s;
  Request(1, wheel::WHEEL_HEARTBEAT, 1, s1, p1);
  Request(1, wheel::WHEEL_HEARTBEAT, 2, s2, p2);
  now += 20s;
  SharedResult r;
  r.spinId = 41;
  r.userId = 2;  // the spinner's session is here too: it hears from its own instance
  r.name = "\xcd\xe6\xbc\xd2";
  r.prize = 500;
  r.instance = "a";
  const auto out = games[1]->Relay(r, now);
  std::map<Endpoint, int32_t> shown;
  for (const Outgoing& o : out) {
    wheel::TWheelResult result;
    ASSERT_TRUE(wheel::Decode(o.bytes.data(), o.bytes.size(), result));
    EXPECT_EQ(result.Prize, 500);
    EXPECT_EQ(wheel::ResultName(result), r.name);
    shown[o.to] = result.UserId;
  }
  EXPECT_EQ(shown, (std::map<Endpoint, int32_t>{{p1, 0}})) << "not the spinner, not the silent player";
  EXPECT_EQ(games[1]->Counters().relayed, 1u);
}

TEST_F(SharedGame, TheLoginReplyCountsThePlayersOfEveryInstance) {
  games[0]->SetOnlineElsewhere(41);
  EXPECT_EQ(Login(0, 7, home).OnlineCount, 42) << "41 elsewhere and the player itself";
  games[0]->SetOnlineElsewhere(-5);
  EXPECT_EQ(Login(0, 8, At("10.0.0.8", 1)).OnlineCount, 1) << "a negative sum is taken as none";
}

}  // namespace
