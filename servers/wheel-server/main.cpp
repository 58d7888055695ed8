// wheel-server: the wheel game's server, over UDP, with the players in SQLite.
#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "log.h"
#include "measured_store.h"
#include "metrics_listener.h"
#include "options.h"
#include "player_store.h"
#include "prize_table.h"
#include "random_source.h"
#include "server.h"
#include "wheel_game.h"
#include "wheel_metrics.h"

int main(int argc, char** argv) {
  WheelOptions options;
  std::string error;
  switch (ParseOptions(argc, argv, options, error)) {
    case ParseOutcome::kHelp: std::cout << Usage(); return 0;
    case ParseOutcome::kError: std::cerr << "wheel-server: " << error << "\n\n" << Usage(); return 2;
    case ParseOutcome::kRun: break;
  }
  try {
    const PrizeTable table(options.prizes, options.weights);
    // Before the database is touched: a second server must change nothing.
    const wheeldb::ServerLock lock(options.db);
    SqlitePlayerStore sqlite(options.db);
    MeasuredStore store(sqlite);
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
    WheelGame game(settings, table, store, random, LogLine);
    // The sessions of the last clean stop: its players play on without logging in.
    const size_t restored = game.RestoreSessions(store.TakeSessions(), Clock::now());

    asio::io_context io;
    // Caught before the first line appears: whoever reads it may stop the server at once.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    WheelServer server(io, options, game);
    const std::string where =
        DisplayEndpoint(asio::ip::udp::endpoint(asio::ip::make_address(options.listen), server.Port()));
    std::unique_ptr<MetricsListener> metrics;
    if (options.metrics) {
      metrics = std::make_unique<MetricsListener>(
          io, *options.metrics, [&] { return WheelMetricsPage(game, server.Counted(), store); },
          [&] { return WheelHealth(store); });
    }
    std::printf("wheel-server: listening on %s (db %s)\n", where.c_str(), options.db.c_str());
    std::fflush(stdout);
    if (metrics) LogLine("metrics on " + metrics->Url() + " (and /healthz)");
    char summary[256];
    std::snprintf(
        summary, sizeof summary,
        "stake %d, new players get %d coins, expected prize %.4f (a return of %.2f%%), session timeout %u ms",
        options.stake, options.initialCoins, table.ExpectedPrize(),
        100.0 * table.ExpectedPrize() / options.stake, options.sessionTimeoutMs);
    LogLine(summary);
    if (restored > 0) LogLine("took back " + std::to_string(restored) + " sessions of the last stop");
    if (options.admission) LogLine("admission: logins only for ids the lobby admitted (table admissions)");
    signals.async_wait([&](const asio::error_code& ec, int sig) {
      if (ec) return;
      LogLine(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
      server.Stop();
    });
    io.run();
    if (metrics) metrics->Stop();
    game.FlushLog(Clock::now());
    int status = 0;
    try {
      const auto sessions = game.SaveSessions(Clock::now());
      store.SaveSessions(sessions);
      LogLine("saved " + std::to_string(sessions.size()) + " sessions for the next start");
    } catch (const StoreError& e) {
      LogLine(std::string("the sessions could not be saved: ") + e.what());
      status = 1;
    }
    LogLine("counters: " + server.CountersLine());
    LogLine("stopped");
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wheel-server: %s\n", e.what());
    return 1;
  }
}
