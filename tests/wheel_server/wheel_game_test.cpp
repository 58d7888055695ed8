// The game's rules, driven directly: datagrams in, datagrams out, with a clock and a
// random source the test controls and a real database in a temporary folder.
// String literals are GBK (names on the wire); the log's UTF-8 is written with u8"".
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "../portable/temp_dir.h"
#include "../portable/test_bytes.h"
#include "ledger.h"
#include "log.h"
#include "scripted_random.h"
#include "wheel_game.h"
#include "wire/byte_order.h"
#include "wire/uGyrelot_Struc.h"

using namespace std::chrono_literals;
using wheel::TWheelLoginReply;
using wheel::TWheelResult;
using wheel::TWheelStartReply;

namespace {

// Builds an endpoint from a textual IP and a port.
Endpoint At(const char* ip, uint16_t port) {
  return Endpoint(asio::ip::make_address(ip), port);
}
Endpoint Peer(uint16_t port) {
  return At("127.0.0.1", port);
}

// A store that fails on demand, around the real one.
class FlakyStore : public PlayerStore {
 public:
  // Holds the inner store by reference, so the inner store must outlive this wrapper.
  explicit FlakyStore(PlayerStore& inner) : inner_(inner) {}
  std::optional<PlayerRecord> Find(int32_t userId) override {
    // Check throws before delegating, so a failing call never reaches the real database and
    // changes nothing there.
    Check();
    return inner_.Find(userId);
  }
  SpinOutcome Spin(const SpinRequest& spin) override {
    Check();
    return inner_.Spin(spin);
  }
  std::vector<SpinOutcome> SpinMany(const std::vector<SpinRequest>& spins) override {
    Check();
    // The group size is recorded after Check, so a group that fails is never listed in groups.
    groups.push_back(spins.size());
    return inner_.SpinMany(spins);
  }
  bool Admitted(int32_t userId, const std::string& address, int64_t nowSec) override {
    Check();
    return inner_.Admitted(userId, address, nowSec);
  }
  // Saving and taking sessions skip Check, so these two calls keep working while failing is set.
  void SaveSessions(const std::vector<SavedSession>& s) override { inner_.SaveSessions(s); }
  std::vector<SavedSession> TakeSessions() override { return inner_.TakeSessions(); }
  bool failing = false;
  std::vector<size_t> groups;  // the sizes of the groups committed together

 private:
  void Check() const {
    // The tests look for this message in the game's log, for example "spin of user 1 not saved:
    // database test.db: disk I/O error".
    if (failing) throw StoreError("database test.db: disk I/O error");
  }
  PlayerStore& inner_;
};

class Game : public ::testing::Test {
 protected:
  // Each test starts with a game built from the default settings; a test that changes settings
  // calls Make again.
  void SetUp() override { Make(); }

  // A fresh game over the same database (a restarted server).
  void Make() {
    // The new game takes the current settings and shares the fixture's store, random source and
    // log. Earlier sessions kept in memory are lost, but rows in the database stay.
    game = std::make_unique<WheelGame>(
        settings, table, flaky, random, [this](const std::string& line) { log.push_back(line); },
        [this] {
          // Wall time moves with the test clock: wallMs plus the time since start. With now still
          // at start, setting wallMs fixes the logged time exactly, as the first test does with
          // 1765000123000.
          return wallMs + std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        });
  }

  std::vector<Outgoing> Send(const Bytes& bytes, const Endpoint& from) {
    // An exact heap copy: the sanitizer sees any read past the datagram.
    const Bytes exact = ExactCopy(bytes, bytes.size());
    // An empty datagram is passed as nullptr with size 0, so the game never gets a pointer into an
    // empty vector.
    return game->Handle(exact.empty() ? nullptr : exact.data(), exact.size(), from, now);
  }

  std::vector<Outgoing> SendLogin(int32_t userId, const std::string& name, const Endpoint& from) {
    return Send(ToBytes(wheel::Encode(wheel::MakeLoginRequest(userId, name))), from);
  }

  // ResultCode is set to 255 first, so a missing reply can never pass for an accepted login (code
  // 0).
  TWheelLoginReply Login(int32_t userId, const std::string& name, const Endpoint& from) {
    const auto out = SendLogin(userId, name, from);
    TWheelLoginReply reply;
    reply.ResultCode = 255;
    EXPECT_EQ(out.size(), 1u) << "one login reply";
    if (out.empty()) return reply;
    EXPECT_EQ(out[0].to, from);
    EXPECT_TRUE(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply));
    return reply;
  }

  // A login, then the heartbeat with which the game proves its address.
  int32_t Join(int32_t userId, const std::string& name, const Endpoint& from) {
    const auto reply = Login(userId, name, from);
    EXPECT_EQ(reply.ResultCode, 0) << userId;
    // A heartbeat is never answered; it only proves that the session's address is real.
    EXPECT_TRUE(Request(wheel::WHEEL_HEARTBEAT, userId, reply.SessionId, from).empty());
    return reply.SessionId;
  }

  std::vector<Outgoing> Request(int32_t msgId, int32_t userId, int32_t sessionId, const Endpoint& from) {
    return Send(ToBytes(wheel::Encode(wheel::MakeRequest(msgId, userId, sessionId))), from);
  }

  // An accepted start: its reply first.
  TWheelStartReply Spun(int32_t userId, int32_t sessionId, const Endpoint& from, int sector = 1) {
    // The sector is queued before the request, so the spin draws it; Spun's default of 1 gives
    // prize 0 in these tests.
    random.QueueSector(table, sector);
    const auto out = Request(wheel::WHEEL_START, userId, sessionId, from);
    TWheelStartReply reply;
    reply.ResultCode = 255;
    EXPECT_FALSE(out.empty()) << "no reply to the start";
    if (out.empty()) return reply;
    EXPECT_TRUE(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply));
    EXPECT_EQ(reply.ResultCode, 0) << "refused: " << int{reply.ResultCode};
    return reply;
  }

  // A start whose reply must be the only datagram (a refusal).
  TWheelStartReply Refused(int32_t userId, int32_t sessionId, const Endpoint& from) {
    const auto out = Request(wheel::WHEEL_START, userId, sessionId, from);
    TWheelStartReply reply;
    EXPECT_EQ(out.size(), 1u) << "a refusal is one reply and no broadcast";
    if (out.empty()) return reply;
    EXPECT_EQ(out[0].to, from);
    EXPECT_TRUE(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply));
    EXPECT_NE(reply.ResultCode, 0);
    EXPECT_EQ(reply.Sector, 0);
    EXPECT_EQ(reply.Prize, 0);
    return reply;
  }

  // The endpoints a spin's results went to, and the user id each was shown.
  static std::map<Endpoint, int32_t> Results(const std::vector<Outgoing>& out) {
    // Keyed by endpoint, so two results sent to one endpoint would show up as a single entry.
    std::map<Endpoint, int32_t> r;
    // Starts at 1 because out[0] is the reply to the spinner; only the datagrams after it are
    // results.
    for (size_t i = 1; i < out.size(); ++i) {
      TWheelResult result;
      EXPECT_TRUE(wheel::Decode(out[i].bytes.data(), out[i].bytes.size(), result));
      r[out[i].to] = result.UserId;
    }
    return r;
  }

  // Matches any part of a log line, so a test can check one phrase without knowing the whole line.
  bool Logged(const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  size_t LoggedCount(const std::string& part) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }

  // Members are built in declaration order and destroyed in reverse. So the folder exists before
  // the database opens in it and goes away only after the store and game are gone.
  TempDir dir;
  SqlitePlayerStore store{dir.File("wheel.db")};
  FlakyStore flaky{store};
  PrizeTable table{kDefaultPrizes, kDefaultWeights};
  ScriptedRandom random;
  GameSettings settings;
  std::vector<std::string> log;
  std::unique_ptr<WheelGame> game;
  // The clock starts 1000 hours past its zero.
  const Clock::time_point start = Clock::time_point{} + 1000h;
  Clock::time_point now = start;
  int64_t wallMs = 1765000000000;
  // a, b and c share one IP and differ only by port.
  const Endpoint a = Peer(5001), b = Peer(5002), c = Peer(5003);
  // This is the only endpoint on another IP, used where the rules compare addresses rather than
  // ports.
  const Endpoint other = At("127.0.0.66", 5001);  // another machine
};

// --- logins, rows and the ledger ---------------------------------------------------------

TEST_F(Game, ALoginWritesNothingAndTheFirstSpinMakesThePlayersRow) {
  const auto first = Login(7, "玩家一", a);
  EXPECT_EQ(first.ResultCode, 0);
  EXPECT_EQ(first.UserId, 7);
  EXPECT_NE(first.SessionId, 0);
  // 1000 coins and stake 10 are the defaults from GameSettings, since this test changes no setting
  // before the first Make.
  EXPECT_EQ(first.Coins, 1000);
  EXPECT_EQ(first.Stake, 10);
  EXPECT_EQ(first.OnlineCount, 1) << "the player counts itself";
  EXPECT_TRUE(Logged(u8"login user 7 \"玩家一\" from 127.0.0.1:5001: coins 1000, online 1"));
  // A hundred other ids log in from b without spinning; this only checks that no rows appear for
  // them.
  for (int32_t id = 1000; id < 1100; ++id) Login(id, "x", b);
  EXPECT_EQ(store.Coins(7), std::nullopt);
  EXPECT_EQ(store.Coins(1050), std::nullopt) << "an id that only logs in costs no row";

  // now is still at start, so the wall clock reads exactly this value when the spin is recorded.
  wallMs = 1765000123000;
  // Sector 4 pays 20 against the stake of 10: 1000 - 10 + 20 = 1010.
  const auto spun = Spun(7, first.SessionId, a, 4);  // prize 20
  EXPECT_EQ(spun.Balance, 1010);
  EXPECT_EQ(store.Coins(7), 1010) << "saved before the reply went out";
  // The ledger opens the same database file, so it sees the row and the spin just written.
  Ledger ledger(store.Path());
  const auto spins = ledger.Spins(7, 10);
  ASSERT_EQ(spins.size(), 1u);
  EXPECT_EQ(spins[0].address, "127.0.0.1:5001");
  EXPECT_EQ(spins[0].stake, 10);
  EXPECT_EQ(spins[0].sector, 4);
  EXPECT_EQ(spins[0].prize, 20);
  EXPECT_EQ(spins[0].balance, 1010);
  EXPECT_EQ(spins[0].timeMs, 1765000123000);
  EXPECT_TRUE(Logged(u8"user 7 \"玩家一\": sector 4, prize 20, balance 1010"));

  // Known players keep their coins in a restarted game with other settings.
  settings.initialCoins = 5;
  settings.stake = 25;
  // This stands for a restart. The coins come from the database row, but the stake and the
  // starting coins for unknown players come from the new settings: 1010 with stake 25, and 5 for
  // player 9.
  Make();
  const auto again = Login(7, "玩家一", c);
  EXPECT_EQ(again.Coins, 1010);
  EXPECT_EQ(again.Stake, 25);
  EXPECT_EQ(Login(9, "new", c).Coins, 5);
  EXPECT_TRUE(ledger.Audit().mismatches.empty());
}

TEST_F(Game, ASpinTakesTheStoredBalanceSoAGrantBesideTheServerCounts) {
  const int32_t s = Join(1, "p", a);
  // Sector 1 pays nothing, so 1000 - 10 leaves 990, and the first spin creates the row that the
  // grant needs.
  Spun(1, s, a);  // 990, the row exists
  Ledger ledger(store.Path());
  ledger.Grant(1, 100, "test", 0);
  // 600 ms is the shortest gap between spins that the game accepts with the default settings; 599
  // ms is refused in AStartSoonerThanTheIntervalIsRefused.
  now += 600ms;
  EXPECT_EQ(Spun(1, s, a).Balance, 1080) << "990 + 100 - 10";

  // A player who ran out is refused on the stored balance: a grant lets it play on.
  ledger.Grant(1, -1080, "test", 0);
  now += 600ms;
  EXPECT_EQ(Refused(1, s, a).ResultCode, kTooFewCoins);
  // 10 coins equals the stake, which is enough, so the spin leaves 0.
  ledger.Grant(1, 10, "test", 0);
  EXPECT_EQ(Spun(1, s, a).Balance, 0);
  EXPECT_TRUE(ledger.Audit().mismatches.empty());
}

TEST_F(Game, SessionIdsAreNeverZeroNorTheOneReplaced) {
  // The random source hands out these values in order. 0 must be skipped, and of the next value
  // only the low 32 bits, 42, become the session id.
  random.queued = {0, 0x1111111100000000ull | 42u};
  const auto first = Login(1, "p", a);
  EXPECT_EQ(first.SessionId, 42) << "0 is skipped; the low 32 bits are the id";
  // 42 is the session id being replaced and 0 is never used, so both are skipped and 43 is taken.
  // This leaves the queue empty.
  random.queued = {42, 0, 43};
  EXPECT_EQ(Login(1, "p", a).SessionId, 43) << "the old id and 0 are skipped";
  EXPECT_EQ(random.queued.size(), 0u);
}

// --- sessions bound to their address --------------------------------------------------------

// Player 1's session is live at 127.0.0.1:5001 (it logged in and sent a heartbeat).
// What a second login does, by where it comes from and what became of the session.
TEST_F(Game, ALoginReplacesASessionOnlyFromItsOwnAddressWhileItIsLive) {
  // Cases that do nothing to the live session before the second login use this.
  const auto nothing = [](int32_t) {};
  struct Case {
    const char* what;
    std::function<void(int32_t)> before;  // done to the live session first
    Endpoint from;
    uint8_t code;
  } cases[] = {
      {"another IP while live", nothing, At("127.0.0.66", 5001), kLiveElsewhere},
      {"another IP, same port", nothing, At("127.0.0.2", 5001), kLiveElsewhere},
      {"same IP, other port (a restarted game)", nothing, Peer(6001), kAccepted},
      {"same IP and port", nothing, Peer(5001), kAccepted},
      {"another IP after a logout", [this](int32_t s) { Request(wheel::WHEEL_LOGOUT, 1, s, a); },
       At("127.0.0.66", 5001), kAccepted},
      {"another IP once silent past the time-out",
       [this](int32_t) {
         // 35 s passes the silence time-out, and Expire is run so the game sees it.
         now += 35s;
         game->Expire(now);
       },
       At("127.0.0.66", 5001), kAccepted},
      {"another IP before the timer saw the silence", [this](int32_t) { now += 35s; }, At("127.0.0.66", 5001),
       kAccepted},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh game for each case. The database and the clock carry over, which is why the clock
    // moves on an hour at the end of each case.
    Make();
    const int32_t user = 1;
    const int32_t live = Join(user, "p1", a);
    k.before(live);
    const auto reply = Login(user, "p1", k.from);
    EXPECT_EQ(reply.ResultCode, k.code);
    // A refused login gets session id 0 and a log line that names the refused address.
    if (k.code != kAccepted) {
      EXPECT_EQ(reply.SessionId, 0);
      EXPECT_TRUE(Logged("refused login user 1 from " + DisplayEndpoint(k.from) +
                         ": the player's session is live from another address"));
      // The live session goes on, and the refused address learnt nothing.
      now += 600ms;
      EXPECT_EQ(Spun(user, live, a).ResultCode, 0);
    } else {
      // An accepted login hands out a new id, and the old one is refused from then on.
      EXPECT_NE(reply.SessionId, live);
      EXPECT_EQ(Refused(user, live, a).ResultCode, kNoSession) << "the old id is dead";
      EXPECT_EQ(Request(wheel::WHEEL_HEARTBEAT, user, reply.SessionId, k.from).size(), 0u);
      now += 600ms;
      EXPECT_EQ(Spun(user, reply.SessionId, k.from).ResultCode, 0);
    }
    now += 1h;  // the next case starts afresh
  }
}

TEST_F(Game, ASessionThatNeverProvedItsAddressDoesNotHoldThePlayer) {
  // A login forged in the player's name, from an address that will never answer.
  ASSERT_EQ(Login(1, "forged", other).ResultCode, 0);
  const auto real = Login(1, "p1", a);
  // The forged session never sent a request from its address, so it does not block the real login,
  // which replaces it.
  EXPECT_EQ(real.ResultCode, 0) << "an unproved session is no live session";
  EXPECT_TRUE(Logged("earlier session replaced"));
}

TEST_F(Game, ASessionIdCountsOnlyFromItsOwnAddress) {
  const int32_t s = Join(1, "p1", a);
  // A copy of the counters, so the two drops below can be checked as +2.
  const auto before = game->Counters();
  // Right user and id from another machine: taken for an unknown id, nothing moves.
  EXPECT_TRUE(Request(wheel::WHEEL_HEARTBEAT, 1, s, other).empty());
  EXPECT_TRUE(Request(wheel::WHEEL_LOGOUT, 1, s, other).empty());
  // Both the heartbeat and the logout from the wrong IP count as wrong-session drops, just like an
  // unknown id.
  EXPECT_EQ(game->Counters().dropWrongSession, before.dropWrongSession + 2);
  EXPECT_EQ(Refused(1, s, other).ResultCode, kNoSession);
  EXPECT_EQ(game->Counters().spins, 0u);
  // The logout from the wrong IP did not end the session.
  EXPECT_EQ(game->OnlineCount(), 1u);
  // From its own address the port may move (a router), and the results follow it.
  const int32_t s2 = Join(2, "p2", b);
  const Endpoint moved = Peer(7001);
  // A heartbeat from the same IP on a new port moves the session, and the results that follow go
  // to the new port.
  EXPECT_TRUE(Request(wheel::WHEEL_HEARTBEAT, 1, s, moved).empty());
  random.QueueSector(table, 1);
  const auto out = Request(wheel::WHEEL_START, 2, s2, b);
  const auto results = Results(out);
  EXPECT_EQ(results.count(moved), 1u);
  // Nothing is sent to the old port any more.
  EXPECT_EQ(results.count(a), 0u);
}

// --- who hears what ------------------------------------------------------------------------

TEST_F(Game, ResultsGoOnlyToSessionsThatProvedTheirAddressAndCarryNoOneElsesId) {
  const int32_t s1 = Join(1, "转盘手", a);
  const Endpoint silent = Peer(5004);
  // Player 4 is proved but sends nothing after this, so its last request is at time 0.
  Join(4, "p4", silent);
  now += 20s;
  Request(wheel::WHEEL_HEARTBEAT, 1, s1, a);
  Join(2, "p2", b);
  // Player 3 has only logged in. Sending a result to an address that never answered could flood
  // someone else.
  const auto onlyLoggedIn = Login(3, "p3", c);  // no request yet: it may be anyone's address
  // The clock is now at 35 s: player 4 is past the silence time-out, but no Expire has run, so the
  // start itself must leave it out.
  now += 15s;                                   // player 4 has been silent 35 s; the timer has not run

  random.QueueSector(table, 4);  // prize 20
  const auto out = Request(wheel::WHEEL_START, 1, s1, a);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].to, a);
  const auto results = Results(out);
  // The spinner sees its own user id. Another listener gets 0 in its place, so it learns the prize
  // but not who won.
  EXPECT_EQ(results, (std::map<Endpoint, int32_t>{{a, 1}, {b, 0}}))
      << "the spinner sees its own id; player 2 learns the result, not the id; players 3 and 4 hear nothing";
  TWheelResult result;
  // out[1] is the first result, and it carries the spinner's name and the prize of sector 4.
  ASSERT_TRUE(wheel::Decode(out[1].bytes.data(), out[1].bytes.size(), result));
  EXPECT_EQ(wheel::ResultName(result), "转盘手");
  EXPECT_EQ(result.Prize, 20);

  // Once player 3 sends a request with its id, it hears the next spins.
  Request(wheel::WHEEL_HEARTBEAT, 3, onlyLoggedIn.SessionId, c);
  now += 600ms;
  random.QueueSector(table, 1);
  EXPECT_EQ(Results(Request(wheel::WHEEL_START, 1, s1, a)).count(c), 1u);
}

TEST_F(Game, AResultShowsAPlayerWithIdZeroSomeoneElse) {
  const int32_t s0 = Join(0, "zero", a);
  const int32_t s5 = Join(5, "five", b);
  random.QueueSector(table, 1);
  // When player 5 spins, player 0 is shown -1 rather than 0, so it never mistakes another player's
  // win for its own.
  EXPECT_EQ(Results(Request(wheel::WHEEL_START, 5, s5, b)), (std::map<Endpoint, int32_t>{{a, -1}, {b, 5}}));
  random.QueueSector(table, 1);
  // When player 0 spins, it sees its own id 0, and player 5 sees 0 as for anyone else's spin.
  EXPECT_EQ(Results(Request(wheel::WHEEL_START, 0, s0, a)), (std::map<Endpoint, int32_t>{{a, 0}, {b, 0}}));
}

// Datagrams "from" an address that never proves itself (its source forged): whatever
// they are, the bytes sent to it never exceed the bytes received from it.
TEST_F(Game, AForgedAddressNeverGetsMoreBytesThanWereSentInItsName) {
  const Endpoint victim = At("127.0.0.99", 4000);
  const int32_t player = Join(1, "p1", a);
  // A fixed seed makes the same sequence of datagrams on every run.
  std::mt19937 gen(11);
  uint64_t in = 0, outBytes = 0;
  // Only bytes sent to the victim's IP are counted, on any port, since the ports vary below.
  const auto count = [&](const std::vector<Outgoing>& out) {
    for (const auto& o : out)
      if (o.to.address() == victim.address()) outBytes += o.bytes.size();
  };
  for (int i = 0; i < 4000; ++i) {
    now += 1ms;
    Bytes bytes;
    // A random mix of logins and starts with made-up ids, heartbeats carrying the real session id,
    // and junk made of 0x55 bytes of random length.
    switch (gen() % 4) {
      case 0:
        bytes = ToBytes(wheel::Encode(wheel::MakeLoginRequest(static_cast<int32_t>(gen() % 5000), "v")));
        break;
      case 1:
        bytes = ToBytes(wheel::Encode(wheel::MakeRequest(
            wheel::WHEEL_START, static_cast<int32_t>(gen() % 5000), static_cast<int32_t>(gen()))));
        break;
      case 2: bytes = ToBytes(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_HEARTBEAT, 1, player))); break;
      default: bytes = Bytes(gen() % 40, 0x55); break;
    }
    in += bytes.size();
    // Every datagram claims the victim's IP from one of three ports, 4000 to 4002.
    count(Send(bytes, Endpoint(victim.address(), static_cast<uint16_t>(4000 + gen() % 3))));
    // Every 400 rounds the real player spins. The gap is kept, and the results of that spin must
    // not reach the victim's sessions.
    if (i % 400 == 0) {
      // A real player spins now and then: the victim's sessions never proved themselves.
      now += 600ms;
      random.QueueSector(table, 1);
      count(Request(wheel::WHEEL_START, 1, player, a));
    }
  }
  // The victim never receives more bytes than were sent in its name.
  EXPECT_LE(outBytes, in);
  // At least one datagram was dropped for lack of credit or by the login bucket, so the limits
  // were actually reached.
  EXPECT_GT(game->Counters().dropNoCredit + game->Counters().dropLoginRate, 0u);
  std::printf("forged address: %llu bytes in, %llu bytes out (factor %.3f)\n",
              static_cast<unsigned long long>(in), static_cast<unsigned long long>(outBytes),
              static_cast<double>(outBytes) / static_cast<double>(in));
}

TEST_F(Game, AStartFromAnUnknownSessionIsAnsweredOnceItsAddressHasPaidForIt) {
  const Endpoint fresh = At("127.0.0.5", 5000);
  // 12 bytes in, a 24-byte answer: not yet.
  EXPECT_TRUE(Request(wheel::WHEEL_START, 1, 99, fresh).empty());
  // The start is counted under dropNoCredit instead of being answered.
  EXPECT_EQ(game->Counters().dropNoCredit, 1u);
  // A heartbeat (a game whose session the server forgot sends them) adds its 12.
  EXPECT_TRUE(Request(wheel::WHEEL_HEARTBEAT, 1, 99, fresh).empty());
  // With 24 bytes now received from this address, the 24-byte refusal can be paid for.
  EXPECT_EQ(Refused(1, 99, fresh).ResultCode, kNoSession);
  // A login is answered with as many bytes as it brings.
  EXPECT_EQ(Login(1, "p", fresh).ResultCode, 0);
}

// --- caps and buckets ----------------------------------------------------------------------

TEST_F(Game, CapsAndBucketsHold) {
  struct Case {
    const char* what;
    std::function<void(GameSettings&)> set;
    // Each login comes from a new port, so they are separate endpoints on one IP.
    int logins;  // from one address, one per millisecond, fresh ids
    int accepted;
    // A pointer to a counter member, read through game->Counters().*dropped; nullptr means the
    // extra logins get an answer instead of being dropped.
    uint64_t GameCounters::*dropped;  // where the rest are counted (or nullptr)
    uint8_t refusal;                  // the code the refused get (when answered)
    uint8_t elsewhere;                // what a new player from another address gets then
  } cases[] = {
      {"logins per address: the burst, then the rate",
       [](GameSettings& s) { s.addresses.loginsPerSecond = 5; }, 80, 50, &GameCounters::dropLoginRate, 0,
       kAccepted},
      {"sessions per address", [](GameSettings& s) { s.maxSessionsPerAddress = 30; }, 40, 30, nullptr,
       kServerFull, kAccepted},
      {"sessions in all", [](GameSettings& s) { s.maxSessions = 25; }, 40, 25, nullptr, kServerFull,
       kServerFull},
      {"new players per second", [](GameSettings& s) { s.newPlayersPerSecond = 2; }, 40, 20, nullptr,
       kServerFull, kServerFull},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts from the default settings with only its own limit changed.
    settings = GameSettings{};
    k.set(settings);
    Make();
    int accepted = 0, refused = 0;
    const Endpoint cafe = At("127.0.0.7", 9000);
    for (int i = 0; i < k.logins; ++i) {
      now += 1ms;
      const auto out = SendLogin(10000 + i, "p", Endpoint(cafe.address(), static_cast<uint16_t>(9000 + i)));
      // A login that gets no answer at all was dropped; only answered logins count as accepted or
      // refused.
      if (out.empty()) continue;
      TWheelLoginReply r;
      ASSERT_TRUE(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), r));
      if (r.ResultCode == 0) {
        ++accepted;
      } else {
        EXPECT_EQ(r.ResultCode, k.refusal);
        ++refused;
      }
    }
    // With 5 logins a second and ten seconds' worth in the bucket, 50 of the 80 logins made within
    // 80 ms get through. With 2 new players a second, 20 of 40 get through.
    EXPECT_EQ(accepted, k.accepted);
    if (k.dropped) {
      // Dropped logins get no answer, so their count is read from the counter named in the case.
      EXPECT_EQ(game->Counters().*k.dropped, static_cast<uint64_t>(k.logins - k.accepted));
    } else {
      EXPECT_EQ(refused, k.logins - k.accepted);
    }
    // Another address is not held up by this one's bucket or sessions; the caps in all
    // hold for everyone.
    EXPECT_EQ(Login(1, "p", At("127.0.0.8", 1)).ResultCode, k.elsewhere);
    now += 1h;
  }
}

TEST_F(Game, RefusalsPastTheBucketAreDroppedAndTheLogStaysBounded) {
  settings.addresses.refusalsPerSecond = 1;  // a burst of 10
  settings.logLinesPerKind = 5;
  Make();
  const Endpoint flood = At("127.0.0.9", 1);
  // 20 heartbeats of 12 bytes each give the address enough received bytes to pay for answers.
  for (int i = 0; i < 20; ++i) Request(wheel::WHEEL_HEARTBEAT, 1, 1, flood);  // credit for the answers
  int answered = 0;
  // A hundred starts at one instant with an unknown session. The refusal bucket answers its burst
  // of 10, and the other 90 are dropped.
  for (int i = 0; i < 100; ++i) answered += !Request(wheel::WHEEL_START, 1, 1, flood).empty();
  EXPECT_EQ(answered, 10);
  // Every refusal is counted under its reason, whether or not it was answered.
  EXPECT_EQ(game->Counters().refused[kNoSession], 100u);
  EXPECT_EQ(game->Counters().dropRefusalRate, 90u);
  // Only logLinesPerKind lines of this kind are written.
  EXPECT_EQ(LoggedCount("refused start user 1"), 5u);
  now += 10s;
  // Once 10 s have passed, Expire writes one line giving the number of lines it held back.
  game->Expire(now);
  EXPECT_TRUE(Logged("5 more refusal lines suppressed in the last 10 s"));
  // A second later the bucket has a token again.
  EXPECT_EQ(Refused(1, 1, flood).ResultCode, kNoSession);
}

// --- admission -----------------------------------------------------------------------------

TEST_F(Game, AdmissionAcceptsOnlyFreshAdmissionsFromTheirAddress) {
  settings.admission = true;
  Make();
  Ledger lobby(store.Path());
  // Admissions are stored in wall-clock seconds.
  const int64_t nowSec = wallMs / 1000;
  lobby.Admit(1, "127.0.0.1", nowSec + 60);
  // An admission whose time equals now is already out of date, so it must lie strictly in the
  // future.
  lobby.Admit(2, "127.0.0.1", nowSec);  // expired just now
  lobby.Admit(3, "127.0.0.66", nowSec + 60);
  struct Case {
    int32_t user;
    Endpoint from;
    uint8_t code;
  } cases[] = {
      {1, a, kAccepted},     {2, a, kNotAdmitted}, {3, a, kNotAdmitted},  // admitted elsewhere
      {3, other, kAccepted}, {4, a, kNotAdmitted},                        // never admitted
  };
  for (const auto& k : cases) EXPECT_EQ(Login(k.user, "p", k.from).ResultCode, k.code) << k.user;
  EXPECT_TRUE(Logged("refused login user 4 from 127.0.0.1:5001: not admitted from this address"));
  flaky.failing = true;
  // When the admission cannot be read, the login is refused with kStoreFailed rather than let
  // through.
  EXPECT_EQ(Login(1, "p", a).ResultCode, kStoreFailed);
}

// --- sessions that survive -----------------------------------------------------------------

TEST_F(Game, ASilentSessionStopsBeingLiveAndARequestFromItsAddressBringsItBack) {
  settings.sessionKeep = 24h;
  Make();
  const int32_t kept = Join(1, "kept", a);
  const int32_t asleep = Join(2, "asleep", b);
  const auto unproved = Login(3, "unproved", c);

  now += 20s;
  Request(wheel::WHEEL_HEARTBEAT, 1, kept, a);
  // Player 2's last request was at time 0. At 35 s less 1 ms nothing expires yet, and at exactly
  // 35 s it does.
  now += 15s - 1ms;
  EXPECT_EQ(game->Expire(now), 0u);
  now += 1ms;
  EXPECT_EQ(game->Expire(now), 1u) << "35 s without a request";
  EXPECT_TRUE(
      Logged("expired user 2 \"asleep\": no request for 35000 ms, coins 1000, online 1 (kept for resuming)"));
  // A session that never proved its address is dropped at once instead of being kept for resuming.
  EXPECT_TRUE(Logged("forgotten user 3 \"unproved\": it never proved its address"));
  EXPECT_EQ(game->OnlineCount(), 1u);
  // The sleeping session gets no results.
  EXPECT_EQ(Results(Request(wheel::WHEEL_START, 1, kept, a)).count(b), 0u) << "no results while asleep";

  // A laptop wakes an hour later: its next press spins, with no new login.
  now += 1h;
  // A request from another IP does not wake the kept session.
  EXPECT_TRUE(Request(wheel::WHEEL_HEARTBEAT, 2, asleep, other).empty());
  EXPECT_EQ(game->Counters().resumed, 0u) << "not from another address";
  // The same IP on a new port wakes the session, and the start spins at once.
  const auto woke = Request(wheel::WHEEL_START, 2, asleep, Peer(5999));
  ASSERT_FALSE(woke.empty());
  TWheelStartReply reply;
  ASSERT_TRUE(wheel::Decode(woke[0].bytes.data(), woke[0].bytes.size(), reply));
  EXPECT_EQ(reply.ResultCode, 0);
  EXPECT_EQ(game->Counters().resumed, 1u);
  // 3635000 ms is 1 h plus 35 s since player 2's last request at time 0.
  EXPECT_TRUE(Logged("resumed user 2 \"asleep\" from 127.0.0.1:5999 after 3635000 ms, online 2"));
  // Player 1's last request was more than an hour ago, so it expires now, leaving player 2 as the
  // only one online.
  game->Expire(now);
  EXPECT_EQ(game->OnlineCount(), 1u) << "player 1 went silent meanwhile; player 2 is back";
  EXPECT_EQ(Refused(3, unproved.SessionId, c).ResultCode, kNoSession) << "the unproved one is gone";

  // Past the keeping it is gone for good.
  now += 24h;
  game->Expire(now);
  EXPECT_EQ(Refused(2, asleep, Peer(5999)).ResultCode, kNoSession);
  EXPECT_EQ(game->SessionCount(), 0u);
}

TEST_F(Game, ACleanStopSavesTheSessionsAndTheNextStartTakesThemBack) {
  const int32_t s1 = Join(1, "p1", a);
  const int32_t s2 = Join(2, "p2", b);
  const auto s3 = Login(3, "p3", c);  // not proved yet
  Spun(1, s1, a);
  // The game hands its sessions to the store, and the store keeps them for the next start.
  store.SaveSessions(game->SaveSessions(now));
  EXPECT_EQ(store.Coins(1), 990);

  // A quick restart.
  now += 100ms;
  Make();
  // All three sessions come back, including the unproved one. Only the two proved ones count as
  // online.
  EXPECT_EQ(game->RestoreSessions(store.TakeSessions(), now), 3u);
  EXPECT_EQ(game->OnlineCount(), 2u);
  // The spin was 100 ms ago, so the restored session still enforces the gap.
  EXPECT_EQ(Refused(1, s1, a).ResultCode, kTooFast) << "the interval survives the restart too";
  now += 600ms;
  const auto out = Request(wheel::WHEEL_START, 1, s1, a);
  EXPECT_EQ(Results(out), (std::map<Endpoint, int32_t>{{a, 1}, {b, 0}}));
  EXPECT_TRUE(Request(wheel::WHEEL_HEARTBEAT, 2, s2, b).empty());
  EXPECT_EQ(game->Counters().dropWrongSession, 0u);
  // The restored unproved session can still prove itself, which brings the online count to 3.
  EXPECT_EQ(Request(wheel::WHEEL_HEARTBEAT, 3, s3.SessionId, c).size(), 0u);
  EXPECT_EQ(game->OnlineCount(), 3u);
  // The restored session stays bound to its IP, so a login from another machine is refused.
  EXPECT_EQ(Login(1, "p1", other).ResultCode, kLiveElsewhere) << "the binding survives too";
}

TEST_F(Game, TheSpinIntervalSurvivesALogout) {
  const int32_t s = Join(1, "p", a);
  Spun(1, s, a);
  now += 100ms;
  Request(wheel::WHEEL_LOGOUT, 1, s, a);
  now += 100ms;
  const int32_t again = Join(1, "p", a);
  // The logout was 100 ms after the spin and the new login 100 ms later, so 200 ms is too soon and
  // 600 ms after the spin is enough.
  EXPECT_EQ(Refused(1, again, a).ResultCode, kTooFast);
  now += 400ms;
  EXPECT_EQ(Spun(1, again, a).ResultCode, 0);
}

// --- the rules that stand from before ------------------------------------------------------

TEST_F(Game, StartNeedsCoinsForTheStakeAndRoomForThePrize) {
  struct Case {
    const char* what;
    int32_t coins;
    uint8_t code;
    int32_t balance;
  } cases[] = {
      {"coins equal to the stake", 10, kAccepted, 0},
      {"one coin short", 9, kTooFewCoins, 9},
      {"no coins", 0, kTooFewCoins, 0},
      {"the biggest prize would pass 2^31-1", INT_MAX - 400, kBalanceLimit, INT_MAX - 400},
      {"the biggest prize just fits", INT_MAX - 490, kAccepted, INT_MAX - 500},
  };
  // A new user id for each case, so each case starts with no row and the new initialCoins.
  int32_t userId = 100;
  for (const auto& k : cases) {
    settings.initialCoins = k.coins;
    Make();
    const int32_t session = Join(++userId, "p", a);
    random.QueueSector(table, 1);  // prize 0
    const auto out = Request(wheel::WHEEL_START, userId, session, a);
    ASSERT_FALSE(out.empty()) << k.what;
    TWheelStartReply reply;
    ASSERT_TRUE(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply)) << k.what;
    EXPECT_EQ(reply.ResultCode, k.code) << k.what;
    EXPECT_EQ(reply.Balance, k.balance) << k.what;
    EXPECT_EQ(out.size(), k.code == kAccepted ? 2u : 1u) << k.what << ": a broadcast only for a spin";
    // A refused start writes no row; an accepted one writes the balance.
    EXPECT_EQ(store.Coins(userId), k.code == kAccepted ? std::optional<int32_t>(k.balance) : std::nullopt)
        << k.what;
  }
}

TEST_F(Game, AStartSoonerThanTheIntervalIsRefused) {
  int32_t session = Join(1, "p", a);
  Spun(1, session, a);
  // The balance after the first spin, which the refusal must report unchanged.
  const int32_t balance = *store.Coins(1);

  now += 599ms;
  const auto fast = Refused(1, session, a);
  EXPECT_EQ(fast.ResultCode, kTooFast);
  EXPECT_EQ(fast.Balance, balance);
  EXPECT_TRUE(Logged("refused start user 1 from 127.0.0.1:5001: too soon after the last spin"));

  // Counted from the last accepted spin, not from the refused one.
  now += 1ms;
  Spun(1, session, a);

  // Logging in again does not reset the interval.
  now += 100ms;
  session = Join(1, "p", a);
  EXPECT_EQ(Refused(1, session, a).ResultCode, kTooFast);
  now += 500ms;
  Spun(1, session, a);
  // Two starts were refused as too soon: the one at 599 ms and the one after the new login.
  EXPECT_EQ(game->Counters().refused[kTooFast], 2u);
}

TEST_F(Game, FiveLogoutsEndOneSessionAndNothingElse) {
  const int32_t s1 = Join(1, "p1", a);
  const int32_t s2 = Join(2, "p2", b);
  ASSERT_NE(s1, s2);
  // Player 1's session id under player 2's user id, and a wrong id for player 2.
  EXPECT_TRUE(Request(wheel::WHEEL_LOGOUT, 2, s1, a).empty());
  EXPECT_TRUE(Request(wheel::WHEEL_LOGOUT, 2, s2 ^ 1, a).empty());
  EXPECT_EQ(game->OnlineCount(), 2u);

  // The first logout ends the session. The other four find no session and are dropped.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Request(wheel::WHEEL_LOGOUT, 1, s1, a).empty());
  EXPECT_EQ(game->OnlineCount(), 1u);
  EXPECT_EQ(game->Counters().logouts, 1u);
  // The two bad logouts above and the four repeats make 6.
  EXPECT_EQ(game->Counters().dropWrongSession, 6u);
  EXPECT_TRUE(Logged("logout user 1 \"p1\", coins 1000, online 1"));

  EXPECT_EQ(Refused(1, s1, a).ResultCode, kNoSession);
  EXPECT_EQ(Request(wheel::WHEEL_START, 2, s2, b).size(), 2u) << "player 2 plays on, and alone";
  // Online counts player 2 and the new player 3 only.
  EXPECT_EQ(Login(3, "p3", c).OnlineCount, 2);
}

TEST_F(Game, AFailingDatabaseRefusesWithoutSpendingOrBroadcasting) {
  const int32_t s1 = Join(1, "p1", a);
  Join(2, "p2", b);
  flaky.failing = true;
  const auto refused = Refused(1, s1, a);
  EXPECT_EQ(refused.ResultCode, kStoreFailed);
  // No spin has been saved, so the refusal reports the starting 1000 coins.
  EXPECT_EQ(refused.Balance, 1000);
  EXPECT_TRUE(Logged("spin of user 1 not saved: database test.db: disk I/O error"));

  const auto login = Login(3, "p3", c);
  EXPECT_EQ(login.ResultCode, kStoreFailed);
  EXPECT_EQ(login.SessionId, 0);
  // A failed login opens no session, so the two that joined earlier remain.
  EXPECT_EQ(game->SessionCount(), 2u) << "no session without knowing the player's coins";

  flaky.failing = false;
  // 1000 - 10 + 0 = 990, exactly one stake: nothing was taken by the failed attempt.
  EXPECT_EQ(Spun(1, s1, a).Balance, 990) << "the failed spin cost nothing and did not start the interval";
}

// Starts read together are committed together: one group for the store, and the
// replies and results only after it, each as its spin alone would have had them.
TEST_F(Game, StartsReadTogetherShareOneCommitAndAnswerAsAlone) {
  // With no gap, one player may start twice in the same batch.
  settings.minStartInterval = 0ms;
  // 15 coins pay for one stake of 10 and leave 5, too few for a second.
  settings.initialCoins = 15;  // one spin's stake and a little more
  Make();
  const int32_t s1 = Join(1, "p1", a);
  const int32_t s2 = Join(2, "p2", b);
  const int32_t s3 = Join(3, "p3", c);
  flaky.groups.clear();

  // From BeginBatch to EndBatch, starts are only read. The store call and every reply wait for
  // EndBatch.
  game->BeginBatch();
  // Sectors are queued in the order the starts below draw them.
  for (const int sector : {4, 1, 1, 4}) random.QueueSector(table, sector);  // prizes 20, 0, 0, 20
  EXPECT_TRUE(Request(wheel::WHEEL_START, 1, s1, a).empty()) << "nothing before the commit";
  EXPECT_TRUE(Request(wheel::WHEEL_START, 2, s2, b).empty());
  // The second start of player 2: 5 coins after the first, too few for the stake.
  EXPECT_TRUE(Request(wheel::WHEEL_START, 2, s2, b).empty());
  // Player 3 logs out while its spin waits: the spin stands, its reply still goes.
  EXPECT_TRUE(Request(wheel::WHEEL_START, 3, s3, c).empty());
  EXPECT_TRUE(Request(wheel::WHEEL_LOGOUT, 3, s3, c).empty());
  EXPECT_EQ(store.Coins(1), std::nullopt) << "nothing written before the batch ends";
  const auto out = game->EndBatch(now);
  // A single SpinMany call with all four starts, including the one that will be refused.
  EXPECT_EQ(flaky.groups, std::vector<size_t>{4});

  std::vector<std::pair<Endpoint, TWheelStartReply>> replies;
  size_t results = 0;
  for (const Outgoing& o : out) {
    TWheelStartReply r;
    if (wheel::RecogniseReply(o.bytes.data(), o.bytes.size()) == wheel::WHEEL_START_REPLY &&
        wheel::Decode(o.bytes.data(), o.bytes.size(), r)) {
      replies.emplace_back(o.to, r);
    } else {
      ++results;
    }
  }
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].first, a);
  // 15 - 10 + 20 = 25 for player 1, and 15 - 10 + 0 = 5 for player 2.
  EXPECT_EQ(replies[0].second.Balance, 25);
  EXPECT_EQ(replies[1].first, b);
  EXPECT_EQ(replies[1].second.Balance, 5);
  EXPECT_EQ(replies[2].second.ResultCode, kTooFewCoins) << "settled after the first, in the same group";
  EXPECT_EQ(replies[2].second.Balance, 5);
  EXPECT_EQ(replies[3].first, c);
  EXPECT_EQ(replies[3].second.Balance, 25);
  // Three spins, each to the two players still online (3 has left).
  EXPECT_EQ(results, 6u);
  EXPECT_EQ(store.Coins(1), 25);
  EXPECT_EQ(store.Coins(2), 5);
  EXPECT_EQ(store.Coins(3), 25);
  EXPECT_EQ(game->Counters().spins, 3u);
}

TEST_F(Game, AGroupTheDatabaseRefusesCostsNobodyAnything) {
  const int32_t s1 = Join(1, "p1", a);
  const int32_t s2 = Join(2, "p2", b);
  game->BeginBatch();
  Request(wheel::WHEEL_START, 1, s1, a);
  Request(wheel::WHEEL_START, 2, s2, b);
  // With an interval, a second start while the first waits is too soon.
  const auto again = Request(wheel::WHEEL_START, 2, s2, b);
  ASSERT_EQ(again.size(), 1u);
  TWheelStartReply fast;
  ASSERT_TRUE(wheel::Decode(again[0].bytes.data(), again[0].bytes.size(), fast));
  EXPECT_EQ(fast.ResultCode, kTooFast);
  flaky.failing = true;
  const auto out = game->EndBatch(now);
  // Only the two starts that waited for the store get an answer here, and nothing is broadcast.
  ASSERT_EQ(out.size(), 2u) << "two refusals and no results";
  for (const Outgoing& o : out) {
    TWheelStartReply r;
    ASSERT_TRUE(wheel::Decode(o.bytes.data(), o.bytes.size(), r));
    EXPECT_EQ(r.ResultCode, kStoreFailed);
    EXPECT_EQ(r.Balance, 1000);
  }
  flaky.failing = false;
  EXPECT_EQ(Spun(1, s1, a).Balance, 990) << "the refused spin did not start the interval";
}

// Every malformed or stray datagram: no answer, one count under its reason, and the
// live session untouched.
TEST_F(Game, MalformedDatagramsAreDroppedAndCounted) {
  const int32_t session = Join(1, "p", a);
  const auto request = [&](int32_t id, int32_t user, int32_t sid) {
    return ToBytes(wheel::Encode(wheel::MakeRequest(id, user, sid)));
  };
  // Padding uses zero bytes, so only the length differs from a valid record.
  const auto resize = [](Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
  };
  const Bytes start = request(wheel::WHEEL_START, 1, session);
  const Bytes login = ToBytes(wheel::Encode(wheel::MakeLoginRequest(2, "x")));
  using Counter = uint64_t GameCounters::*;
  struct Case {
    const char* what;
    Bytes bytes;
    Counter counter;
  } cases[] = {
      {"empty", {}, &GameCounters::dropShort},
      {"3 bytes", {0x9F, 0x75, 0}, &GameCounters::dropShort},
      {"start of 11 bytes", resize(start, 11), &GameCounters::dropBadSize},
      {"start of 13 bytes", resize(start, 13), &GameCounters::dropBadSize},
      {"heartbeat of 11 bytes", resize(request(wheel::WHEEL_HEARTBEAT, 1, session), 11),
       &GameCounters::dropBadSize},
      {"logout of 13 bytes", resize(request(wheel::WHEEL_LOGOUT, 1, session), 13),
       &GameCounters::dropBadSize},
      {"start of 28 bytes", resize(start, 28), &GameCounters::dropBadSize},
      {"login of 27 bytes", resize(login, 27), &GameCounters::dropBadSize},
      {"login of 29 bytes", resize(login, 29), &GameCounters::dropBadSize},
      {"login of 12 bytes", resize(login, 12), &GameCounters::dropBadSize},
      {"unknown id", request(12345, 1, session), &GameCounters::dropUnknownId},
      {"id 0, 4 bytes", {0, 0, 0, 0}, &GameCounters::dropUnknownId},
      {"login reply sent to the server", ToBytes(wheel::Encode(TWheelLoginReply{})),
       &GameCounters::dropReplyId},
      {"start reply sent to the server", ToBytes(wheel::Encode(TWheelStartReply{})),
       &GameCounters::dropReplyId},
      {"result sent to the server", ToBytes(wheel::Encode(wheel::MakeResult(1, "p", 5))),
       &GameCounters::dropReplyId},
      {"33 bytes", resize(start, 33), &GameCounters::dropOversized},
      {"65507 bytes", resize(login, 65507), &GameCounters::dropOversized},
      {"heartbeat, wrong session", request(wheel::WHEEL_HEARTBEAT, 1, session + 1),
       &GameCounters::dropWrongSession},
      {"heartbeat, session 0", request(wheel::WHEEL_HEARTBEAT, 1, 0), &GameCounters::dropWrongSession},
      {"heartbeat, wrong user", request(wheel::WHEEL_HEARTBEAT, 2, session), &GameCounters::dropWrongSession},
      {"logout, wrong session", request(wheel::WHEEL_LOGOUT, 1, -session), &GameCounters::dropWrongSession},
      {"logout, wrong user", request(wheel::WHEEL_LOGOUT, 2, session), &GameCounters::dropWrongSession},
  };
  // Every counter that one of these datagrams could move. Each case must move only its own
  // counter, by one.
  const Counter all[] = {
      &GameCounters::dropShort,   &GameCounters::dropOversized, &GameCounters::dropBadSize,
      &GameCounters::dropReplyId, &GameCounters::dropUnknownId, &GameCounters::dropWrongSession,
      &GameCounters::logins,      &GameCounters::heartbeats,    &GameCounters::spins,
      &GameCounters::logouts,     &GameCounters::expired};
  for (const auto& k : cases) {
    const GameCounters before = game->Counters();
    EXPECT_TRUE(Send(k.bytes, a).empty()) << k.what;
    const GameCounters& after = game->Counters();
    // Every datagram is counted as received, whatever happens to it.
    EXPECT_EQ(after.received, before.received + 1) << k.what;
    for (Counter counter : all)
      EXPECT_EQ(after.*counter, before.*counter + (counter == k.counter ? 1 : 0)) << k.what;
  }
  EXPECT_EQ(game->OnlineCount(), 1u);
  // None of these datagrams led to a spin or a row.
  EXPECT_EQ(store.Coins(1), std::nullopt);
  EXPECT_EQ(Request(wheel::WHEEL_START, 1, session, a).size(), 2u) << "the session still works";
}

// Whatever arrives: never more than one answer, except the results of a spin, and
// every answer a well-formed reply. The sanitizers watch the reads.
TEST_F(Game, RandomDatagramsGetAtMostOneReplyEach) {
  settings.minStartInterval = 0ms;
  Make();
  std::mt19937 gen(7);
  const int32_t ids[] = {
      wheel::WHEEL_LOGIN,       wheel::WHEEL_LOGOUT,      wheel::WHEEL_HEARTBEAT, wheel::WHEEL_START,
      wheel::WHEEL_LOGIN_REPLY, wheel::WHEEL_START_REPLY, wheel::WHEEL_RESULT,    0};
  // A user that never logged in reads session 0 from the map.
  std::map<int32_t, int32_t> sessions;  // what the login replies handed out
  uint64_t accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    now += 5ms;
    const int32_t id = ids[gen() % 8];
    // One datagram in four gets a random length below 40. The rest get their record's exact size,
    // and 12 for id 0.
    const size_t size = gen() % 4 == 0 ? gen() % 40 : (id == 0 ? 12 : wheel::RecordSize(id));
    Bytes bytes(size);
    for (auto& x : bytes) x = static_cast<uint8_t>(gen());
    const int32_t user = static_cast<int32_t>(gen() % 6);
    // One in eight carries a random session id; the rest use the last id handed to that user.
    const int32_t session = gen() % 8 == 0 ? static_cast<int32_t>(gen()) : sessions[user];
    if (size >= 4) wire::PutI32(&bytes[0], id);
    if (size >= 8) wire::PutI32(&bytes[4], user);
    // A login record has no session id at offset 8, so that field is left alone for logins.
    if (size >= 12 && id != wheel::WHEEL_LOGIN) wire::PutI32(&bytes[8], session);
    if (size == 28 && id == wheel::WHEEL_LOGIN) bytes[8] = static_cast<uint8_t>(gen() % 17);

    // A separate port for each user keeps each user's requests on one endpoint.
    const auto out = Send(bytes, Peer(static_cast<uint16_t>(7000 + user)));
    if (out.empty()) continue;
    const int32_t first = wheel::RecogniseReply(out[0].bytes.data(), out[0].bytes.size());
    // The first datagram out is always a reply the decoder recognises.
    ASSERT_NE(first, 0) << "datagram " << i;
    TWheelStartReply start;
    if (first == wheel::WHEEL_START_REPLY && wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), start) &&
        start.ResultCode == 0) {
      ++accepted;
      // An accepted start sends its reply plus one result to each online session, the spinner
      // included.
      ASSERT_EQ(out.size(), 1 + game->OnlineCount()) << "datagram " << i;
      for (size_t k = 1; k < out.size(); ++k)
        EXPECT_EQ(wheel::RecogniseReply(out[k].bytes.data(), out[k].bytes.size()), wheel::WHEEL_RESULT);
    } else {
      ASSERT_EQ(out.size(), 1u) << "datagram " << i;
    }
    TWheelLoginReply login;
    if (first == wheel::WHEEL_LOGIN_REPLY && wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), login) &&
        login.ResultCode == 0)
      sessions[login.UserId] = login.SessionId;
  }
  EXPECT_EQ(game->Counters().received, 3000u);
  EXPECT_EQ(game->Counters().spins, accepted);
  EXPECT_GT(accepted, 0u) << "the mix reached the accepted path too";
}

TEST(WheelLog, NamesAreShownAsOneQuotedField) {
  struct Case {
    std::string gbk, shown;
  } cases[] = {
      {"abc", "\"abc\""},
      {"玩家一", u8"\"玩家一\""},
      {"a\nb\"c\\", "\"a\\x0ab\\x22c\\x5c\""},
      {std::string("玩家", 3), u8"\"玩\\xbc\""},  // cut inside the second character
      {std::string("\x81\x20\x81", 3), "\"\\x81 \\x81\""},
      {"", "\"\""},
  };
  // DisplayName puts quotes around the name. Newline, quote and backslash become \x escapes, as
  // does a byte left over when a character is cut. Bytes that form no character are escaped one at
  // a time, and plain ASCII stays as it is.
  for (const auto& k : cases) EXPECT_EQ(DisplayName(k.gbk), k.shown) << k.shown;
}

}  // namespace
