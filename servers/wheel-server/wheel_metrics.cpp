/*
 * Builds the wheel server's Prometheus page and its health answer from figures the game, the
 * socket and the store already keep. WheelMetricsPage only reads these sources, never changes
 * them. It writes every value into one MetricsText as a gauge, a counter or a labelled counter,
 * then calls Process before taking the text. WheelHealth turns the store's last error into a
 * message.
 */
#include "wheel_metrics.h"

#include "metrics.h"

std::string WheelMetricsPage(const WheelGame& game, const WheelServer::Traffic& traffic,
                             const MeasuredStore& store) {
  const GameCounters& c = game.Counters();
  // Every figure arrives as a uint64_t and leaves as a double, which holds whole numbers exactly
  // only up to 2^53, so 2^53+1 would read as 2^53.
  const auto n = [](uint64_t v) { return static_cast<double>(v); };
  MetricsText m;
  // Session and address counts go out as gauges because they can fall; the totals below go out as
  // counters because Prometheus expects a counter never to decrease.
  m.Gauge("gyrelot_wheel_sessions_online", "Sessions that proved their address and were heard from lately.",
          n(game.OnlineCount()));
  m.Gauge("gyrelot_wheel_sessions", "Sessions held, online or kept for their players to come back.",
          n(game.SessionCount()));
  m.Gauge("gyrelot_wheel_addresses", "IP addresses the server keeps limits for.", n(game.Addresses().Size()));
  m.Counter("gyrelot_wheel_logins_total", "Logins accepted.", n(c.logins));
  m.Counter("gyrelot_wheel_spins_total", "Spins settled in the database and answered.", n(c.spins));
  m.Counter("gyrelot_wheel_staked_coins_total", "Coins staked by the spins.", n(c.coinsStaked));
  m.Counter("gyrelot_wheel_prize_coins_total", "Coins paid out in the spins' prizes.", n(c.coinsPaid));
  m.Counter("gyrelot_wheel_results_sent_total", "Result datagrams sent to the players online.", n(c.results));
  // Relayed results are included in results_sent, so results_sent minus relayed gives the results
  // of this instance's own spins; for example 500 and 120 give 380.
  m.Counter("gyrelot_wheel_relayed_results_total",
            "Result datagrams of other instances' spins sent to this instance's players (also counted in "
            "results_sent).",
            n(c.relayed));
  m.Counter("gyrelot_wheel_heartbeats_total", "Heartbeats of sessions.", n(c.heartbeats));
  m.Counter("gyrelot_wheel_logouts_total", "Logouts.", n(c.logouts));
  // One metric name with an "event" label gives five series that can be summed or shown apart.
  m.LabelledCounter("gyrelot_wheel_session_events_total",
                    "Sessions that went silent (expired), came back (resumed), ended without a logout "
                    "(forgotten), were taken back at the start (restored) or taken up from another "
                    "instance through the shared database (adopted).",
                    "event",
                    {{"expired", n(c.expired)},
                     {"resumed", n(c.resumed)},
                     {"forgotten", n(c.forgotten)},
                     {"restored", n(c.restored)},
                     {"adopted", n(c.adopted)}});
  // Each series reads one slot of c.refused by its reason constant, so a refusal reason not listed
  // here never appears on the page.
  m.LabelledCounter("gyrelot_wheel_refusals_total", "Logins and starts refused, by reason.", "reason",
                    {{"no_session", n(c.refused[kNoSession])},
                     {"too_few_coins", n(c.refused[kTooFewCoins])},
                     {"too_fast", n(c.refused[kTooFast])},
                     {"database", n(c.refused[kStoreFailed])},
                     {"balance_limit", n(c.refused[kBalanceLimit])},
                     {"live_elsewhere", n(c.refused[kLiveElsewhere])},
                     {"not_admitted", n(c.refused[kNotAdmitted])},
                     {"server_full", n(c.refused[kServerFull])}});
  // no_credit counts answers that were not sent, while the other reasons count received datagrams
  // dropped unanswered.
  m.LabelledCounter("gyrelot_wheel_dropped_datagrams_total",
                    "Datagrams dropped without an answer, and answers not sent (no_credit), by reason.",
                    "reason",
                    {{"short", n(c.dropShort)},
                     {"oversized", n(c.dropOversized)},
                     {"bad_size", n(c.dropBadSize)},
                     {"reply_id", n(c.dropReplyId)},
                     {"unknown_id", n(c.dropUnknownId)},
                     {"wrong_session", n(c.dropWrongSession)},
                     {"login_rate", n(c.dropLoginRate)},
                     {"refusal_rate", n(c.dropRefusalRate)},
                     {"no_credit", n(c.dropNoCredit)}});
  m.Counter("gyrelot_wheel_received_datagrams_total", "Datagrams received.", n(traffic.datagramsIn));
  m.Counter("gyrelot_wheel_received_bytes_total", "Bytes of the datagrams received.", n(traffic.bytesIn));
  m.Counter("gyrelot_wheel_sent_datagrams_total", "Datagrams the kernel took to send.",
            n(traffic.datagramsOut));
  m.Counter("gyrelot_wheel_sent_bytes_total", "Bytes of the datagrams sent.", n(traffic.bytesOut));
  // Dividing sent datagrams by send calls gives the batch size; for example 640 datagrams over 20
  // calls is 32 per call.
  m.Counter("gyrelot_wheel_send_calls_total", "System calls that sent the datagrams (up to 64 each).",
            n(traffic.sendCalls));
  m.LabelledCounter(
      "gyrelot_wheel_balancer_drops_total",
      "Behind the balancer: datagrams of no known client (unknown) or with a broken PROXY header "
      "(malformed), and answers for a client the balancer has no port for (no_route).",
      "reason",
      {{"unknown", n(traffic.proxyUnknown)},
       {"malformed", n(traffic.proxyMalformed)},
       {"no_route", n(traffic.proxyNoRoute)}});
  m.LabelledCounter("gyrelot_wheel_socket_errors_total", "Sends and receives the socket failed.", "direction",
                    {{"send", n(traffic.sendFailed)}, {"receive", n(traffic.receiveFailed)}});
  m.Counter("gyrelot_wheel_log_lines_suppressed_total", "Log lines left out under the log's limit.",
            n(game.SuppressedLogLines()));
  m.Counter("gyrelot_wheel_database_errors_total", "Database calls that failed.", n(store.Failures()));
  // Commit times go through Write instead of Gauge or Counter, taking the store's SpinSeconds as
  // it stands.
  m.Write("gyrelot_wheel_spin_commit_seconds",
          "Time from the start of a spin's transaction to its commit on disk, in seconds.",
          store.SpinSeconds());
  // Called after every wheel metric so that its output comes last, just before the text is taken.
  m.Process();
  return m.Text();
}

std::string WheelHealth(const MeasuredStore& store) {
  // Health stays bad for as long as the store reports a last failure; for example a last failure
  // of "locked" gives "the database failed: locked", while an empty string means healthy.
  if (!store.LastFailure().empty()) return "the database failed: " + store.LastFailure();
  return {};
}
