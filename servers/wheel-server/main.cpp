// wheel-server: the wheel game's server, over UDP, with the players in SQLite (one
// server) or PostgreSQL (instances behind a balancer).
#include <unistd.h>
#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "instance_link.h"
#include "log.h"
#include "measured_store.h"
#include "metrics_listener.h"
#include "options.h"
#include "pg_store.h"
#include "player_store.h"
#include "prize_table.h"
#include "random_source.h"
#include "result_feed.h"
#include "server.h"
#include "wheel_game.h"
#include "wheel_metrics.h"

// Parses the options, opens the player store, builds the game and serves it on one io_context
// until SIGINT or SIGTERM, then saves the sessions. Exits 0 after help or a clean stop, 2 on bad
// options, and 1 when setting up throws or the sessions cannot be saved.
int main(int argc, char** argv) {
  WheelOptions options;
  std::string error;
  // Help goes to stdout; an error goes to stderr with the usage text after it.
  switch (ParseOptions(argc, argv, options, error)) {
    case ParseOutcome::kHelp: std::cout << Usage(); return 0;
    case ParseOutcome::kError: std::cerr << "wheel-server: " << error << "\n\n" << Usage(); return 2;
    case ParseOutcome::kRun: break;
  }
  try {
    const PrizeTable table(options.prizes, options.weights);
    const bool shared = PgPlayerStore::IsUri(options.db);
    std::string instance = options.instance;
    if (instance.empty()) {
      // Zeroed and given one byte less than its size, the buffer stays NUL-terminated even when
      // the host name is cut short. The name becomes, say, "box:18001", or "box:pid4242" with
      // --port 0.
      char host[256] = {};
      ::gethostname(host, sizeof host - 1);
      // With a port chosen by the kernel, the process id tells instances apart.
      instance = std::string(host) + ":" +
                 (options.port != 0 ? std::to_string(options.port) : "pid" + std::to_string(::getpid()));
    }
    // Declared before the store, the lock is destroyed after it, so the database stays locked
    // until the store is closed.
    std::optional<wheeldb::ServerLock> lock;
    std::unique_ptr<PlayerStore> inner;
    std::unique_ptr<ResultFeed> feed;
    // Points into the store that `inner` owns; it is kept only to call Leave at the stop.
    PgPlayerStore* pgStore = nullptr;
    if (shared) {
      // Instances share the database through its own locks; each has a name of its own.
      auto pg = std::make_unique<PgPlayerStore>(options.db, instance);
      feed = std::make_unique<ResultFeed>(options.db, instance);
      pgStore = pg.get();
      inner = std::move(pg);
    } else {
      // Before the database is touched: a second server must change nothing.
      lock.emplace(options.db);
      inner = std::make_unique<SqlitePlayerStore>(options.db);
    }
    // Every game call passes through this wrapper, so the metrics page and health check see spin
    // times and store failures; `inner` outlives it, being declared earlier.
    MeasuredStore store(*inner);
    SystemRandom random;
    GameSettings settings;
    settings.initialCoins = options.initialCoins;
    settings.stake = options.stake;
    settings.sessionTimeout = std::chrono::milliseconds(options.sessionTimeoutMs);
    settings.minStartInterval = std::chrono::milliseconds(options.minStartIntervalMs);
    settings.sessionKeep = std::chrono::hours(options.sessionKeepHours);
    settings.maxSessions = options.maxSessions;
    settings.maxSessionsPerAddress = options.maxSessionsPerIp;
    settings.newPlayersPerSecond = options.newPlayersPerSecond;
    settings.addresses.loginsPerSecond = options.loginsPerIpPerSecond;
    settings.addresses.refusalsPerSecond = options.refusalsPerIpPerSecond;
    settings.admission = options.admission;
    settings.logLinesPerKind = options.logLimit;
    settings.sharedSessions = shared;
    WheelGame game(settings, table, store, random, LogLine);
    // The sessions of the last clean stop: its players play on without logging in.
    const size_t restored = game.RestoreSessions(store.TakeSessions(), Clock::now());

    asio::io_context io;
    // Caught before the first line appears: whoever reads it may stop the server at once.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    WheelServer server(io, options, game);
    std::unique_ptr<InstanceLink> link;
    // Only the shared store has a feed, so results are linked between instances only then.
    if (feed) link = std::make_unique<InstanceLink>(io, server, game, store, *feed);
    // The address shown takes its port from the server, not from the options.
    const std::string where =
        DisplayEndpoint(asio::ip::udp::endpoint(asio::ip::make_address(options.listen), server.Port()));
    std::unique_ptr<MetricsListener> metrics;
    if (options.metrics) {
      // The lambdas hold game, server, store and link by reference; metrics is declared after them
      // and is stopped once io.run returns.
      metrics = std::make_unique<MetricsListener>(
          io, *options.metrics, [&] { return WheelMetricsPage(game, server.Counted(), store); },
          [&] {
            // Text from the store's check comes first; the notification state is looked at only
            // when that check has nothing to say.
            std::string health = WheelHealth(store);
            // Its players would miss the other instances' spins.
            if (health.empty() && link && !link->Listening())
              health = "the other instances' results are not heard: the database's notifications are down";
            return health;
          });
    }
    const std::string db = shared ? pg::Redacted(options.db) : options.db;
    std::printf("wheel-server: listening on %s (db %s)\n", where.c_str(), db.c_str());
    std::fflush(stdout);
    if (metrics) LogLine("metrics on " + metrics->Url() + " (and /healthz)");
    char summary[256];
    // With stake 10 and an expected prize of 9.5, this shows a return of 95.00%; the parser keeps
    // the stake at 1 or more, so the division is defined.
    std::snprintf(
        summary, sizeof summary,
        "stake %d, new players get %d coins, expected prize %.4f (a return of %.2f%%), session timeout %u ms",
        options.stake, options.initialCoins, table.ExpectedPrize(),
        100.0 * table.ExpectedPrize() / options.stake, options.sessionTimeoutMs);
    LogLine(summary);
    if (restored > 0) LogLine("took back " + std::to_string(restored) + " sessions of the last stop");
    if (shared) LogLine("instance " + instance + ": sessions and results shared with the other instances");
    if (options.proxyProtocol) LogLine("behind a balancer: clients named by PROXY headers");
    if (options.admission) LogLine("admission: logins only for ids the lobby admitted (table admissions)");
    // An error code means the wait ended without a signal, and nothing is stopped.
    signals.async_wait([&](const asio::error_code& ec, int sig) {
      if (ec) return;
      LogLine(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
      server.Stop();
      if (link) link->Stop();
    });
    io.run();
    if (metrics) metrics->Stop();
    game.FlushLog(Clock::now());
    int status = 0;
    // A failing save is logged and sets the exit status to 1, yet the counters and the last line
    // are still logged.
    try {
      const auto sessions = game.SaveSessions(Clock::now());
      store.SaveSessions(sessions);
      LogLine("saved " + std::to_string(sessions.size()) + " sessions for the next start");
      // The others stop counting this instance's players at once.
      if (pgStore != nullptr) pgStore->Leave();
    } catch (const StoreError& e) {
      LogLine(std::string("the sessions could not be saved: ") + e.what());
      status = 1;
    }
    LogLine("counters: " + server.CountersLine());
    LogLine("stopped");
    return status;
  } catch (const std::exception& e) {
    // Anything thrown while setting up or serving ends here with status 1.
    std::fprintf(stderr, "wheel-server: %s\n", e.what());
    return 1;
  }
}
