// The game on two machines' worth of instances: two real wheel-server processes on a
// private PostgreSQL, behind a private nginx that runs the shipped UDP configuration,
// and eight players who reach them only through nginx. Every player hears every other
// player's spins whichever instance took them; a reload of nginx loses nobody; one
// instance killed with SIGKILL in the middle of the spins, every player spins on
// through the other within 30 s without a new login, and every balance a player was
// told is in the ledger.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "../integration/child_process.h"
#include "../portable/temp_dir.h"
#include "private_nginx.h"
#include "private_postgres.h"
#include "udp_client.h"
#include "wheel_game.h"
#include "wire/uGyrelot_Struc.h"

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Instance {
  std::string name;
  std::unique_ptr<ChildProcess> child;
  uint16_t port = 0;
};

struct Player {
  std::unique_ptr<UdpClient> client;
  int32_t userId = 0;
  int32_t sessionId = 0;
  std::string name;
  std::string instance;
  std::vector<int32_t> acked;  // balances the start replies said, in order
};

// What one start brought: its reply (ResultCode 255 when none came in time) and the
// names in the results that arrived meanwhile.
struct StartOutcome {
  wheel::TWheelStartReply reply;
  std::vector<std::string> results;
};

class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PrivatePostgres::Missing(); !why.empty()) GTEST_SKIP() << why;
    if (!PrivateNginx::Available()) GTEST_SKIP() << "nginx with its stream module is not installed";
    pg = std::make_unique<PrivatePostgres>();
    for (const char* name : {"a", "b"}) StartInstance(name);
    ASSERT_TRUE(instances[0].port != 0 && instances[1].port != 0);
    PrivateNginxOptions o;
    o.shippedConf = NGINX_CONF;
    o.dir = dir.File("nginx");
    o.upstreams = {"127.0.0.1:" + std::to_string(instances[0].port),
                   "127.0.0.1:" + std::to_string(instances[1].port)};
    nginx = std::make_unique<PrivateNginx>(o);
    ASSERT_TRUE(nginx->Start()) << nginx->Error();
  }

  void StartInstance(const std::string& name) {
    Instance in;
    in.name = name;
    in.child = std::make_unique<ChildProcess>(std::vector<std::string>{
        WHEEL_SERVER_EXE, "--listen", "127.0.0.1", "--port", "0", "--db", pg->Uri(), "--instance", name,
        "--proxy-protocol", "--min-start-interval-ms", "0", "--stats-interval", "0"});
    std::string first;
    ASSERT_TRUE(in.child->WaitForLine("wheel-server: listening on ", first, 10000)) << name;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(first, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+) \(db postgresql://)")))
        << first;
    in.port = static_cast<uint16_t>(std::stoi(m[1]));
    instances.push_back(std::move(in));
  }

  // Reads the instances' output, so that a full pipe never stops one.
  void Drain() {
    for (Instance& in : instances)
      if (in.child) in.child->Running();
  }

  // Players logged in through nginx until each instance has `each` of them (the hash
  // decides where a player goes; the extra ones log out again).
  void Spread(size_t each) {
    std::map<std::string, size_t> count;
    for (int32_t id = 1001; players.size() < 2 * each && id < 1060; ++id) {
      Player p;
      p.client = std::make_unique<UdpClient>(nginx->Port(), "127.0.0.1", "127.0.0.1");
      p.userId = id;
      p.name = "p" + std::to_string(id);
      const auto login = p.client->Login(id, p.name);
      ASSERT_EQ(login.ResultCode, 0) << p.name;
      p.sessionId = login.SessionId;
      p.instance = pg->One("SELECT instance FROM sessions WHERE user_id = " + std::to_string(id));
      ASSERT_TRUE(p.instance == "a" || p.instance == "b") << p.instance;
      if (count[p.instance] == each) {
        p.client->Send(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_LOGOUT, id, p.sessionId)));
        continue;
      }
      ++count[p.instance];
      p.client->Send(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_HEARTBEAT, id, p.sessionId)));
      players.push_back(std::move(p));
    }
    ASSERT_EQ(players.size(), 2 * each) << "the hash kept sending new players to one instance";
  }

  StartOutcome Start(Player& p, int timeoutMs) {
    StartOutcome out;
    out.reply.ResultCode = 255;
    p.client->Send(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_START, p.userId, p.sessionId)));
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> bytes;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0 || !p.client->Receive(bytes, static_cast<int>(left.count()))) break;
      const int32_t id = wheel::RecogniseReply(bytes.data(), bytes.size());
      if (id == wheel::WHEEL_RESULT) {
        wheel::TWheelResult r;
        wheel::Decode(bytes.data(), bytes.size(), r);
        out.results.push_back(wheel::ResultName(r));
      } else if (id == wheel::WHEEL_START_REPLY) {
        wheel::Decode(bytes.data(), bytes.size(), out.reply);
        if (out.reply.ResultCode == 0) p.acked.push_back(out.reply.Balance);
        break;
      }
    }
    return out;
  }

  // Every player spins once, in turn; then each must have heard every spin exactly
  // once, its own too (the game shows it in the pane), whichever instance took it.
  void EveryoneHearsEveryone(const char* when) {
    std::vector<uint8_t> bytes;
    for (Player& p : players)  // what earlier spins left waiting
      while (p.client->Receive(bytes, 100)) {
      }
    std::map<int32_t, std::vector<std::string>> heard;
    for (Player& p : players) {
      const StartOutcome o = Start(p, 3000);
      ASSERT_EQ(o.reply.ResultCode, 0) << p.name << " " << when;
      heard[p.userId].insert(heard[p.userId].end(), o.results.begin(), o.results.end());
      Drain();
    }
    // The last spins' results are on their way.
    for (Player& p : players) {
      while (p.client->Receive(bytes, 300)) {
        wheel::TWheelResult r;
        if (wheel::RecogniseReply(bytes.data(), bytes.size()) == wheel::WHEEL_RESULT &&
            wheel::Decode(bytes.data(), bytes.size(), r))
          heard[p.userId].push_back(wheel::ResultName(r));
      }
    }
    for (const Player& p : players) {
      std::multiset<std::string> got(heard[p.userId].begin(), heard[p.userId].end());
      std::multiset<std::string> want;
      for (const Player& q : players) want.insert(q.name);
      EXPECT_EQ(got, want) << p.name << " on " << p.instance << ", " << when;
    }
  }

  TempDir dir;
  std::unique_ptr<PrivatePostgres> pg;
  std::vector<Instance> instances;
  std::unique_ptr<PrivateNginx> nginx;
  std::vector<Player> players;
};

TEST_F(Cluster, PlayersOnTwoInstancesHearEachOtherSurviveAReloadAndAKilledInstance) {
  Spread(4);
  ASSERT_FALSE(HasFatalFailure());

  // The login reply counts the players of both instances once each has told its
  // count (every 2 s): eight and the newcomer.
  UdpClient newcomer(nginx->Port());
  int32_t shown = 0;
  for (auto until = SteadyClock::now() + 10s; SteadyClock::now() < until && shown != 9;) {
    shown = newcomer.Login(2000, "newcomer").OnlineCount;
    if (shown != 9) std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(shown, 9);

  EveryoneHearsEveryone("before the reload");

  // A reload gives every player a new port at nginx, announced by a new header with
  // the player's next datagram (the game's heartbeat).
  ASSERT_TRUE(nginx->Reload()) << nginx->Error();
  for (Player& p : players)
    p.client->Send(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_HEARTBEAT, p.userId, p.sessionId)));
  std::this_thread::sleep_for(500ms);  // the new headers reach the instances
  EveryoneHearsEveryone("after the reload");

  // Instance b loses its connection for results (a database restart, a network
  // blip): it reconnects and catches up from the ledger, so its players still hear a
  // spin taken on instance a meanwhile.
  pg->Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
      "'wheel-server b results'");
  Player& spinner =
      *std::find_if(players.begin(), players.end(), [](const Player& p) { return p.instance == "a"; });
  ASSERT_EQ(Start(spinner, 3000).reply.ResultCode, 0);
  for (Player& p : players) {
    if (p.instance != "b") continue;
    bool heard = false;
    std::vector<uint8_t> bytes;
    for (auto until = SteadyClock::now() + 5s; !heard && SteadyClock::now() < until;) {
      wheel::TWheelResult r;
      if (p.client->Receive(bytes, 200) &&
          wheel::RecogniseReply(bytes.data(), bytes.size()) == wheel::WHEEL_RESULT &&
          wheel::Decode(bytes.data(), bytes.size(), r))
        heard = wheel::ResultName(r) == spinner.name;
    }
    EXPECT_TRUE(heard) << p.name << " on b missed " << spinner.name << "'s spin while b reconnected";
    Drain();
  }
  EveryoneHearsEveryone("after instance b reconnected");

  // Spins from everybody; instance a is killed after the first second of them.
  Instance& victim = instances[0];
  const auto spinStart = SteadyClock::now();
  std::optional<SteadyClock::time_point> killedAt;
  std::map<int32_t, double> recovered;  // seconds from the kill to the next accepted spin
  while (SteadyClock::now() - spinStart < 40s) {
    if (!killedAt && SteadyClock::now() - spinStart > 1s) {
      victim.child->Signal(SIGKILL);
      killedAt = SteadyClock::now();
    }
    for (Player& p : players) {
      if (killedAt && recovered.count(p.userId) != 0 && p.instance == "b") continue;
      const StartOutcome o = Start(p, 250);
      if (killedAt && o.reply.ResultCode == 0 && recovered.count(p.userId) == 0)
        recovered[p.userId] = std::chrono::duration<double>(SteadyClock::now() - *killedAt).count();
    }
    Drain();
    if (killedAt && recovered.size() == players.size()) break;
  }
  ASSERT_TRUE(killedAt.has_value());
  EXPECT_EQ(victim.child->Wait(5000), -1) << "ended by the signal";
  double slowest = 0;
  for (const Player& p : players) {
    ASSERT_EQ(recovered.count(p.userId), 1u)
        << p.name << " of instance " << p.instance << " never spun again";
    EXPECT_LT(recovered[p.userId], 30.0) << p.name;
    slowest = std::max(slowest, recovered[p.userId]);
  }
  std::printf("every player spun again %.2f s after the kill at the latest\n", slowest);
  EveryoneHearsEveryone("after the failover");

  // Every balance a reply told is in the ledger, in the order told, and each player's
  // stored coins are its last ledger row's.
  for (const Player& p : players) {
    const std::string user = std::to_string(p.userId);
    const std::string ledger =
        pg->One("SELECT string_agg(balance::text, ',' ORDER BY spin_id) FROM spins WHERE user_id = " + user);
    std::vector<int32_t> rows;
    std::stringstream list(ledger);
    for (std::string item; std::getline(list, item, ',');) rows.push_back(std::stoi(item));
    size_t k = 0;
    for (int32_t row : rows)
      if (k < p.acked.size() && row == p.acked[k]) ++k;
    EXPECT_EQ(k, p.acked.size()) << p.name << ": acknowledged balances missing from the ledger " << ledger;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(pg->One("SELECT coins FROM players WHERE user_id = " + user), std::to_string(rows.back()));
    EXPECT_EQ(pg->One("SELECT session_id FROM sessions WHERE user_id = " + user), std::to_string(p.sessionId))
        << p.name << " kept its session: no new login";
  }
  EXPECT_EQ(
      pg->One("SELECT count(*) FROM players WHERE coins <> initial_coins + "
              "(SELECT coalesce(sum(prize - stake), 0) FROM spins s WHERE s.user_id = players.user_id)"),
      "0")
      << "every balance is its opening balance and its spins";

  Instance& survivor = instances[1];
  survivor.child->Signal(SIGTERM);
  EXPECT_EQ(survivor.child->Wait(10000), 0);
  const auto& lines = survivor.child->Lines();
  const auto took = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" from the shared store") != l.npos;
  });
  EXPECT_EQ(static_cast<size_t>(took), 4u) << "instance b took up a's four players";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("listening to the other instances' results again") != l.npos;
  }));
}

}  // namespace
