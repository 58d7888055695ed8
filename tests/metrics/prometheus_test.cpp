// A real Prometheus (Debian's) scrapes both servers with the configuration and alert
// rules the packages ship, and its query API returns the spins and the bytes this test
// caused. Everything private: the servers on free ports of 127.0.0.1, Prometheus on a
// free port with its own data folder; a Prometheus the machine runs as a service (port
// 9090) is neither used nor touched.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../integration/child_process.h"
#include "../integration/test_env.h"
#include "../portable/temp_dir.h"
#include "../update_server/blocking_client.h"
#include "../wheel_server/udp_client.h"

namespace fs = std::filesystem;

namespace {

// A port of 127.0.0.1 that was free a moment ago (Prometheus cannot be given port 0
// and tell which it took).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "the shipped configuration has no \"" << from << "\"";
  text.replace(at, from.size(), to);
}

// A server started with --port 0 --metrics-listen 127.0.0.1:0: its port from its first
// line, its metrics port from the next.
struct Started {
  uint16_t port = 0;
  int metricsPort = 0;
};
Started ReadPorts(ChildProcess& p) {
  Started s;
  std::string line;
  if (!p.ReadLine(line, 10000)) return s;
  const auto colon = line.find(':', line.find(" on ") + 4);
  if (colon != std::string::npos) s.port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
  std::string metricsLine;
  if (p.WaitForLine("", metricsLine, 10000)) {
    const size_t at = metricsLine.find("metrics on http://127.0.0.1:");
    if (at != std::string::npos) s.metricsPort = std::atoi(metricsLine.c_str() + at + 28);
  }
  return s;
}

// The value of an instant query that returns one sample, or NaN while there is none.
double Query(httplib::Client& prometheus, const std::string& expr) {
  const auto r = prometheus.Get("/api/v1/query", httplib::Params{{"query", expr}}, httplib::Headers{});
  if (!r || r->status != 200) return std::nan("");
  static const std::regex one(R"re("result":\[\{"metric":\{[^}]*\},"value":\[[0-9.]+,"([^"]+)"\]\}\])re");
  std::smatch m;
  if (!std::regex_search(r->body, m, one)) return std::nan("");
  return std::stod(m[1]);
}

}  // namespace

TEST(Prometheus, ScrapesBothServersAndFindsWhatTheTestCaused) {
  TempDir dir;
  fs::create_directories(dir.path() / "root");
  const std::string file = RandomBytes(100000, 3);
  dir.Write("root/game.bin", file);

  ChildProcess update({UPDATE_SERVER_EXE, "--root", (dir.path() / "root").string(), "--port", "0",
                       "--metrics-listen", "127.0.0.1:0"});
  ChildProcess wheel({WHEEL_SERVER_EXE, "--db", (dir.path() / "wheel.db").string(), "--port", "0",
                      "--min-start-interval-ms", "0", "--metrics-listen", "127.0.0.1:0"});
  const Started u = ReadPorts(update);
  const Started w = ReadPorts(wheel);
  ASSERT_TRUE(u.port > 0 && u.metricsPort > 0) << "update-server did not start with its metrics";
  ASSERT_TRUE(w.port > 0 && w.metricsPort > 0) << "wheel-server did not start with its metrics";

  // The shipped configuration, pointed at this test's servers and scraping each second.
  std::string config = ReadAll(fs::path(PACKAGING_DIR) / "prometheus.yml");
  Replace(config, "scrape_interval: 15s", "scrape_interval: 1s");
  Replace(config, "evaluation_interval: 15s", "evaluation_interval: 1s");
  Replace(config, "targets: [\"127.0.0.1:9601\"]",
          "targets: [\"127.0.0.1:" + std::to_string(u.metricsPort) + "\"]");
  Replace(config, "targets: [\"127.0.0.1:9801\"]",
          "targets: [\"127.0.0.1:" + std::to_string(w.metricsPort) + "\"]");
  Replace(config, "- gyrelot-alerts.yml", "- " + (fs::path(PACKAGING_DIR) / "gyrelot-alerts.yml").string());
  dir.Write("prometheus.yml", config);

  // The port may be taken between FreePort and Prometheus' start: a few tries.
  std::unique_ptr<ChildProcess> prometheus;
  int port = -1;
  for (int attempt = 0; attempt < 3 && !prometheus; ++attempt) {
    port = FreePort();
    auto p = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/prometheus", "--config.file=" + (dir.path() / "prometheus.yml").string(),
        "--storage.tsdb.path=" + (dir.path() / "tsdb").string(),
        "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"});
    httplib::Client probe("127.0.0.1", port);
    for (int i = 0; i < 150 && p->Running(); ++i) {
      const auto r = probe.Get("/-/ready");
      if (r && r->status == 200) {
        prometheus = std::move(p);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(prometheus) << "Prometheus did not start";
  httplib::Client api("127.0.0.1", port);

  // What the test causes: seven spins by two players, and one download.
  UdpClient one(w.port), two(w.port);
  const auto a = one.Login(1001, "alpha");
  const auto b = two.Login(1002, "beta");
  ASSERT_EQ(a.ResultCode, 0);
  ASSERT_EQ(b.ResultCode, 0);
  int spins = 0;
  for (int i = 0; i < 4; ++i) spins += one.Start(1001, a.SessionId).ResultCode == 0;
  for (int i = 0; i < 3; ++i) spins += two.Start(1002, b.SessionId).ResultCode == 0;
  ASSERT_EQ(spins, 7);
  Client downloader(u.port);
  std::string got;
  ASSERT_TRUE(downloader.Fetch("game.bin", got));
  ASSERT_TRUE(got == file);
  // The bytes on the wire: the FileInfo and every block, each in its frame.
  const double bytes = (frame::kHeaderSize + sizeof(filetrans::TFileInfo)) +
                       (file.size() + 879) / 880 * (frame::kHeaderSize + sizeof(filetrans::TFileBlock));

  // Prometheus sees it within a few scrapes.
  double seenSpins = 0, seenBytes = 0, seenDone = 0;
  for (int i = 0; i < 150; ++i) {
    seenSpins = Query(api, "gyrelot_wheel_spins_total");
    seenBytes = Query(api, "gyrelot_update_sent_bytes_total");
    seenDone = Query(api, "gyrelot_update_transfers_total{outcome=\"done\"}");
    if (seenSpins == 7 && seenBytes == bytes && seenDone == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(seenSpins, 7);
  EXPECT_EQ(seenBytes, bytes);
  EXPECT_EQ(seenDone, 1);
  EXPECT_EQ(Query(api, "gyrelot_wheel_sessions_online"), 2);
  EXPECT_EQ(Query(api, "gyrelot_wheel_spin_commit_seconds_count"), 7);
  if (Query(api, "sum(up{job=~\"gyrelot-.*\"})") != 2) {
    const auto targets = api.Get("/api/v1/targets");
    ADD_FAILURE() << "both jobs are not up: " << (targets ? targets->body : "no answer from Prometheus");
  }
  // The shipped rules are loaded, and none fires for servers that are up and busy.
  const auto rules = api.Get("/api/v1/rules");
  ASSERT_TRUE(rules);
  for (const char* alert : {"GyrelotServerDown", "GyrelotWheelNoSpins", "GyrelotWheelRefusalsClimbing",
                            "GyrelotUpdateRefusalsClimbing", "GyrelotWheelSlowCommits"})
    EXPECT_NE(rules->body.find(std::string("\"name\":\"") + alert + "\""), std::string::npos) << alert;
  EXPECT_EQ(rules->body.find("\"state\":\"firing\""), std::string::npos) << rules->body;

  prometheus->Signal(SIGTERM);
  EXPECT_EQ(prometheus->Wait(20000), 0);
  update.Signal(SIGTERM);
  wheel.Signal(SIGTERM);
  EXPECT_EQ(update.Wait(10000), 0);
  EXPECT_EQ(wheel.Wait(10000), 0);
}
