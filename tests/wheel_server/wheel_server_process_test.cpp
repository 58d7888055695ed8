// The real wheel-server program on 127.0.0.1: its first line, its timer, its stop,
// and what a kill -9 in the middle of a stream of spins leaves in the database.
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "../integration/child_process.h"
#include "../portable/temp_dir.h"
#include "ledger.h"
#include "player_store.h"
#include "prize_table.h"
#include "udp_client.h"
#include "wheel_game.h"
#include "wire/byte_order.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// wheel-server started with --port 0 and the given database; the port from its first line.
class ServerProcess {
 public:
  ServerProcess(const std::string& db, std::vector<std::string> options)
      : child(Args(db, std::move(options))) {
    if (!child.WaitForLine("wheel-server: listening on ", firstLine, 10000)) return;
    std::smatch m;
    if (std::regex_match(firstLine, m,
                         std::regex(R"(wheel-server: listening on 127\.0\.0\.1:(\d+) \(db (.*)\))")) &&
        m[2] == db) {
      port = static_cast<uint16_t>(std::stoi(m[1]));
    }
  }

  // Reads the log until a line contains `part`; false after `timeoutMs`.
  bool WaitForLog(const std::string& part, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!child.ReadLine(line, static_cast<int>(std::max<long long>(1, left.count())))) return false;
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  ChildProcess child;
  std::string firstLine;
  uint16_t port = 0;

 private:
  static std::vector<std::string> Args(const std::string& db, std::vector<std::string> options) {
    std::vector<std::string> args = {WHEEL_SERVER_EXE, "--port", "0", "--db", db};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }
};

const std::string* FindLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return &l;
  return nullptr;
}

// A heartbeat: with it the client proves the address its login came from.
void Heartbeat(UdpClient& client, int32_t userId, int32_t sessionId) {
  client.Send(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_HEARTBEAT, userId, sessionId)));
}

TEST(WheelServerProcess, AnswersOnlyWhatItShouldAndStopsCleanly) {
  TempDir dir;
  const std::string db = dir.File("wheel.db");
  ServerProcess server(db, {});
  ASSERT_NE(server.port, 0) << "first line: " << server.firstLine;
  UdpClient client(server.port);

  client.Send(Bytes{1, 2, 3});
  client.Send(Bytes(2000, 0x9F));  // longer than the server's buffer
  Bytes start(13, 0);
  wire::PutI32(start.data(), wheel::WHEEL_START);
  client.Send(start);
  // Handled in order: once the login is answered, the three before it were seen.
  const auto login = client.Login(42, "玩家");
  EXPECT_EQ(login.ResultCode, 0);
  EXPECT_EQ(login.Coins, 1000);
  EXPECT_EQ(login.Stake, 10);
  Bytes more;
  EXPECT_FALSE(client.Receive(more, 300)) << "an answer to a malformed datagram";

  server.child.Signal(SIGTERM);
  EXPECT_EQ(server.child.Wait(5000), 0);
  const auto& lines = server.child.Lines();
  const std::string* counters = FindLine(lines, " counters: received 4, logins 1,");
  ASSERT_NE(counters, nullptr);
  EXPECT_NE(
      counters->find("dropped: short 1, oversized 1, bad size 1, reply id 0, unknown id 0, wrong session 0"),
      std::string::npos)
      << *counters;
  EXPECT_NE(FindLine(lines, "stopping on SIGTERM"), nullptr);
  EXPECT_NE(FindLine(lines, "saved 1 sessions for the next start"), nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" stopped"), std::string::npos) << lines.back();

  SqlitePlayerStore store(db);
  EXPECT_EQ(store.Coins(42), std::nullopt) << "a login writes no player";
}

TEST(WheelServerProcess, TheTimerEndsLivenessAndARequestBringsASessionBack) {
  TempDir dir;
  ServerProcess server(dir.File("wheel.db"), {"--session-timeout-ms", "600"});
  ASSERT_NE(server.port, 0) << server.firstLine;
  UdpClient keptClient(server.port), silentClient(server.port);
  const auto kept = keptClient.Login(1, "kept");
  const auto silent = silentClient.Login(2, "silent");
  ASSERT_EQ(kept.ResultCode, 0);
  ASSERT_EQ(silent.ResultCode, 0);
  Heartbeat(silentClient, 2, silent.SessionId);
  for (int i = 0; i < 12; ++i) {  // heartbeats far more often than needed: a slow machine has room
    Heartbeat(keptClient, 1, kept.SessionId);
    std::this_thread::sleep_for(100ms);
  }
  // Nothing came from the silent player since: only the timer can end its liveness.
  EXPECT_TRUE(server.WaitForLog("expired user 2 \"silent\": no request for 600 ms", 2000));
  EXPECT_EQ(keptClient.Start(1, kept.SessionId).ResultCode, kAccepted);
  Bytes result;
  EXPECT_FALSE(silentClient.Receive(result, 300)) << "a silent session hears no results";
  // Its next press spins: the server took the session up again.
  EXPECT_EQ(silentClient.Start(2, silent.SessionId).ResultCode, kAccepted);
  EXPECT_TRUE(server.WaitForLog("resumed user 2 \"silent\"", 2000));
}

// The binding of a session to its address, over the network: another machine cannot
// take a live player's session, the same machine can (a restarted game), and only an
// address that proved itself hears the results.
TEST(WheelServerProcess, SessionsAreBoundToTheirAddress) {
  TempDir dir;
  ServerProcess server(dir.File("wheel.db"), {"--min-start-interval-ms", "0"});
  ASSERT_NE(server.port, 0) << server.firstLine;
  UdpClient player(server.port), attacker(server.port, "127.0.0.66"), watcher(server.port, "127.0.0.2");
  const auto live = player.Login(1001, "player");
  ASSERT_EQ(live.ResultCode, 0);
  Heartbeat(player, 1001, live.SessionId);
  const auto watching = watcher.Login(2002, "watcher");  // never proves its address
  ASSERT_EQ(watching.ResultCode, 0);

  EXPECT_EQ(attacker.Login(1001, "attacker").ResultCode, kLiveElsewhere);
  EXPECT_EQ(player.Start(1001, live.SessionId).ResultCode, kAccepted) << "the live session spins on";
  Bytes stray;
  EXPECT_FALSE(watcher.Receive(stray, 300)) << "an address that only logged in gets no results";
  EXPECT_FALSE(attacker.Receive(stray, 0));

  UdpClient restarted(server.port);  // the same machine, a new port
  const auto again = restarted.Login(1001, "player");
  EXPECT_EQ(again.ResultCode, 0);
  EXPECT_NE(again.SessionId, live.SessionId);
  EXPECT_EQ(restarted.Start(1001, again.SessionId).ResultCode, kAccepted);
  EXPECT_EQ(player.Start(1001, live.SessionId).ResultCode, kNoSession);

  server.child.Signal(SIGTERM);
  EXPECT_EQ(server.child.Wait(5000), 0);
  Ledger ledger(dir.File("wheel.db"));
  const auto p = ledger.Player(1001);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name, "player") << "the attacker's name never reached the record";
  EXPECT_EQ(p->spins, 2);
}

TEST(WheelServerProcess, SessionsSurviveACleanRestart) {
  TempDir dir;
  const std::string db = dir.File("wheel.db");
  int32_t session = 0;
  {
    ServerProcess server(db, {});
    ASSERT_NE(server.port, 0) << server.firstLine;
    UdpClient client(server.port);
    const auto login = client.Login(7, "p7");
    ASSERT_EQ(login.ResultCode, 0);
    session = login.SessionId;
    Heartbeat(client, 7, session);
    EXPECT_EQ(client.Start(7, session).ResultCode, kAccepted);
    server.child.Signal(SIGTERM);
    EXPECT_EQ(server.child.Wait(5000), 0);
    EXPECT_NE(FindLine(server.child.Lines(), "saved 1 sessions for the next start"), nullptr);

    // The game goes on sending from the same socket to the restarted server.
    ServerProcess again(db, {});
    ASSERT_NE(again.port, 0) << again.firstLine;
    EXPECT_TRUE(again.WaitForLog("took back 1 sessions of the last stop", 3000));
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(again.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto bytes = wheel::Encode(wheel::MakeRequest(wheel::WHEEL_START, 7, session));
    std::this_thread::sleep_for(700ms);  // past the spin interval, which survives too
    ::sendto(client.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    Bytes reply;
    ASSERT_TRUE(client.ReceiveId(wheel::WHEEL_START_REPLY, reply, 3000));
    wheel::TWheelStartReply r;
    ASSERT_TRUE(wheel::Decode(reply.data(), reply.size(), r));
    EXPECT_EQ(r.ResultCode, kAccepted) << "no new login needed";
  }
}

TEST(WheelServerProcess, ASecondServerOnTheDatabaseExitsAndSaysWhy) {
  TempDir dir;
  const std::string db = dir.File("wheel.db");
  ServerProcess first(db, {});
  ASSERT_NE(first.port, 0) << first.firstLine;
  const std::string err = dir.File("second.err");
  ChildProcess second(
      {"/bin/sh", "-c", std::string("exec \"$0\" --port 0 --db \"$1\" 2>\"$2\""), WHEEL_SERVER_EXE, db, err});
  EXPECT_EQ(second.Wait(5000), 1);
  EXPECT_TRUE(second.Lines().empty()) << "it never listened";
  const std::string text = ReadFileBytes(err);
  EXPECT_NE(text.find("is in use by another wheel-server"), std::string::npos) << text;
  UdpClient client(first.port);
  EXPECT_EQ(client.Login(1, "p").ResultCode, 0) << "the first one goes on";
}

// A flood of logins with fresh ids from one address (5,000 a second for 5 s) while a
// real player at another address spins every 700 ms: every start of the player is
// answered, the flood adds no player row, and the log stays short. The latencies are
// printed for the record; the bound asserted is generous (a sanitizer build on a busy
// machine).
TEST(WheelServerProcess, AFloodOfLoginsDoesNotStarveAPlayer) {
  TempDir dir;
  const std::string db = dir.File("wheel.db");
  ServerProcess server(db, {});
  ASSERT_NE(server.port, 0) << server.firstLine;
  UdpClient player(server.port);
  const auto login = player.Login(1, "player");
  ASSERT_EQ(login.ResultCode, 0);
  Heartbeat(player, 1, login.SessionId);

  std::atomic<bool> flooding{true};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    UdpClient attacker(server.port, "127.0.0.66");
    const auto begin = std::chrono::steady_clock::now();
    long i = 0;
    while (flooding) {
      // 5,000 a second: each millisecond, the logins due by then.
      const long due = static_cast<long>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin)
              .count() /
          200);
      for (; i < due; ++i)
        attacker.Send(wheel::Encode(wheel::MakeLoginRequest(static_cast<int32_t>(100000 + i), "x")));
      sent = i;
      Bytes drain;
      while (attacker.Receive(drain, 0)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<double> latencies;
  const auto floodEnd = std::chrono::steady_clock::now() + 5s;
  int unanswered = 0;
  while (std::chrono::steady_clock::now() < floodEnd) {
    std::this_thread::sleep_for(700ms);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = player.Start(1, login.SessionId, 2000);
    if (r.ResultCode == 255) {
      ++unanswered;
      continue;
    }
    EXPECT_EQ(r.ResultCode, kAccepted);
    latencies.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  flooding = false;
  flood.join();
  server.child.Signal(SIGTERM);
  EXPECT_EQ(server.child.Wait(10000), 0);

  EXPECT_EQ(unanswered, 0);
  EXPECT_GE(latencies.size(), 6u);
  EXPECT_GE(sent.load(), 20000) << "the flood ran at its rate";
  Ledger ledger(db);
  const AuditReport audit = ledger.Audit();
  EXPECT_EQ(audit.players, 1) << "the flood made no player row";
  EXPECT_TRUE(audit.mismatches.empty());
  const auto& lines = server.child.Lines();
  EXPECT_LT(lines.size(), 1000u) << "the log stays short";
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  if (!latencies.empty()) {
    EXPECT_LT(latencies.back(), 1000.0);
    std::printf(
        "flood of %ld logins in 5 s: %zu starts answered, latency ms p50 %.2f, p90 %.2f, max %.2f; "
        "%zu log lines\n",
        sent.load(), latencies.size(), at(0.5), at(0.9), latencies.back(), lines.size());
  }
  if (const std::string* counters = FindLine(lines, " counters: ")) std::printf("%s\n", counters->c_str());
}

// Ten players spin as fast as the server answers; the server is killed with SIGKILL
// after 150 answers, with every player's next spin on its way. The ledger must hold
// every acknowledged spin (a reply is sent only after its commit), at most one more
// per player (committed, its reply lost with the server), and the audit must pass.
TEST(WheelServerProcess, EveryAcknowledgedSpinSurvivesAKill) {
  TempDir dir;
  const std::string db = dir.File("wheel.db");
  const std::vector<std::string> options = {"--min-start-interval-ms", "0", "--initial-coins", "100000"};
  constexpr int kPlayers = 10;
  constexpr int kAnswersBeforeKill = 150;
  constexpr int32_t kStake = kDefaultStake;
  const std::set<int32_t> prizes(kDefaultPrizes.begin(), kDefaultPrizes.end());

  struct Player {
    int32_t id = 0;
    int32_t session = 0;
    std::vector<int32_t> acked;  // the balances of the acknowledged spins, in order
    int32_t lastAck = 0;
    bool waiting = false;  // a start is out with no reply yet
    std::unique_ptr<UdpClient> client;
  };
  std::vector<Player> players(kPlayers);
  {
    ServerProcess server(db, options);
    ASSERT_NE(server.port, 0) << server.firstLine;
    for (int i = 0; i < kPlayers; ++i) {
      Player& p = players[static_cast<size_t>(i)];
      p.id = 500 + i;
      p.client = std::make_unique<UdpClient>(server.port);
      const auto login = p.client->Login(p.id, "p" + std::to_string(p.id));
      ASSERT_EQ(login.ResultCode, 0);
      p.session = login.SessionId;
      p.lastAck = login.Coins;
    }
    const auto spin = [](Player& p) {
      p.client->Send(wheel::Encode(wheel::MakeRequest(wheel::WHEEL_START, p.id, p.session)));
      p.waiting = true;
    };
    // A start reply that arrived: the balance follows from the last one.
    const auto take = [&](Player& p, const Bytes& bytes) {
      wheel::TWheelStartReply reply;
      if (!wheel::Decode(bytes.data(), bytes.size(), reply)) return false;  // a result broadcast
      EXPECT_EQ(reply.ResultCode, 0) << p.id;
      EXPECT_TRUE(prizes.count(reply.Prize)) << reply.Prize;
      EXPECT_EQ(reply.Balance, p.lastAck - kStake + reply.Prize) << p.id;
      p.lastAck = reply.Balance;
      p.acked.push_back(reply.Balance);
      p.waiting = false;
      return true;
    };
    for (auto& p : players) spin(p);
    int answers = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (answers < kAnswersBeforeKill) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << answers << " answers";
      std::vector<pollfd> fds;
      for (const auto& p : players) fds.push_back(pollfd{p.client->fd(), POLLIN, 0});
      ASSERT_GT(poll(fds.data(), fds.size(), 3000), 0) << "the server stopped answering after " << answers;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        Bytes bytes;
        Player& p = players[i];
        while (p.client->Receive(bytes, 0)) {
          if (!take(p, bytes)) continue;
          ++answers;
          spin(p);  // at once: the kill finds the server busy with every player's next spin
        }
      }
    }
    server.child.Signal(SIGKILL);
    EXPECT_EQ(server.child.Wait(5000), -1) << "ended by the signal";
    // Replies the server sent before it died are acknowledged spins like any other.
    for (auto& p : players) {
      Bytes bytes;
      while (p.waiting && p.client->Receive(bytes, 100)) take(p, bytes);
    }
  }

  Ledger ledger(db);
  const AuditReport audit = ledger.Audit();
  EXPECT_TRUE(audit.mismatches.empty()) << audit.mismatches.front().what;
  int acked = 0, unanswered = 0;
  for (const auto& p : players) {
    acked += static_cast<int>(p.acked.size());
    const auto spins = ledger.Spins(p.id, 1000000);
    std::vector<int32_t> balances;
    for (const auto& s : spins) balances.push_back(static_cast<int32_t>(s.balance));
    ASSERT_GE(balances.size(), p.acked.size()) << p.id << ": an acknowledged spin is missing from the ledger";
    EXPECT_LE(balances.size(), p.acked.size() + 1) << p.id << ": more spins than were asked for";
    EXPECT_TRUE(std::equal(p.acked.begin(), p.acked.end(), balances.begin())) << p.id;
    unanswered += static_cast<int>(balances.size() - p.acked.size());
    SqlitePlayerStore store(db);
    EXPECT_EQ(store.Coins(p.id), balances.empty() ? std::nullopt : std::optional<int32_t>(balances.back()));
  }
  EXPECT_GE(acked, kAnswersBeforeKill);
  std::printf(
      "%d spins acknowledged before the kill, all in the ledger; %d committed without a reply; audit of "
      "%lld players and %lld spins: %zu mismatches\n",
      acked, unanswered, static_cast<long long>(audit.players), static_cast<long long>(audit.spins),
      audit.mismatches.size());
}

TEST(WheelServerProcess, CommandLineAndStartFailures) {
  TempDir dir;
  {
    ChildProcess help({WHEEL_SERVER_EXE, "--help"});
    EXPECT_EQ(help.Wait(5000), 0);
    EXPECT_NE(FindLine(help.Lines(), "a return of 95.00%"), nullptr);
  }
  ServerProcess first(dir.File("a.db"), {});
  ASSERT_NE(first.port, 0);
  const struct {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{WHEEL_SERVER_EXE, "--port", "x"}, 2},
      {{WHEEL_SERVER_EXE, "--bogus"}, 2},
      {{WHEEL_SERVER_EXE, "--weights", "0,0,0,0,0,0,0,0"}, 2},
      {{WHEEL_SERVER_EXE, "--port", "0", "--db", dir.File("missing/wheel.db")}, 1},
      {{WHEEL_SERVER_EXE, "--port", std::to_string(first.port), "--db", dir.File("b.db")}, 1},  // port taken
  };
  for (const auto& k : cases) {
    ChildProcess p(k.args);
    EXPECT_EQ(p.Wait(5000), k.exit) << ::testing::PrintToString(k.args);
    EXPECT_TRUE(p.Lines().empty()) << "no listening line: " << p.Lines().front();
  }
}

}  // namespace
