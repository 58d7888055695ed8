/*
 * Builds the Prometheus text and a health message from a Server's counters and live state.
 * UpdateMetricsPage reads the counters by reference and asks the server for its open connections,
 * unsent bytes and suppressed log lines. It turns each uint64 into a double for MetricsText, and
 * passes the labelled maps through Values. UpdateHealth checks only that the served folder can
 * still be listed and entered.
 */
#include "update_metrics.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "metrics.h"
#include "server.h"

namespace {
// Copies the map in key order, so reasons and outcomes come out sorted by label; an empty map
// yields an empty list.
std::vector<std::pair<std::string, double>> Values(const std::map<std::string, uint64_t>& counts) {
  std::vector<std::pair<std::string, double>> v;
  for (const auto& [label, count] : counts) v.emplace_back(label, static_cast<double>(count));
  return v;
}
}  // namespace

std::string UpdateMetricsPage(const Server& server) {
  const UpdateCounters& c = server.Counters();
  const auto n = [](uint64_t v) { return static_cast<double>(v); };
  MetricsText m;
  m.Gauge("gyrelot_update_connections_open", "Connections open now.", n(server.OpenConnections()));
  m.Counter("gyrelot_update_connections_accepted_total", "Connections accepted.", n(c.accepted));
  // Both reasons are always written, even at zero; the closed and transfer series carry whatever
  // keys their maps hold.
  m.LabelledCounter("gyrelot_update_connections_refused_total",
                    "Connections closed at once on arrival: the server had --max-connections (server_full) "
                    "or their address had --max-connections-per-ip (address_full).",
                    "reason",
                    {{"server_full", n(c.refusedServerFull)}, {"address_full", n(c.refusedAddressFull)}});
  m.LabelledCounter("gyrelot_update_connections_closed_total", "Connections closed, by reason.", "reason",
                    Values(c.closed));
  m.LabelledCounter("gyrelot_update_transfers_total", "Transfers ended, by outcome.", "outcome",
                    Values(c.transfers));
  m.Counter("gyrelot_update_sent_bytes_total", "Bytes the connections' sockets took, frames and all.",
            n(c.bytesSent));
  m.Counter("gyrelot_update_files_missing_total", "Requests for a file the served folder does not hold.",
            n(c.filesMissing));
  m.Counter("gyrelot_update_requests_refused_total",
            "Requests for a name the server does not serve (outside the folder, not a plain path).",
            n(c.requestsRefused));
  // A gauge rather than a counter: it rises and falls with the output the peers have yet to take.
  m.Gauge("gyrelot_update_unsent_bytes", "Output waiting for the peers, in the server and in the kernel.",
          n(server.UnsentBytes()));
  m.Counter("gyrelot_update_log_lines_suppressed_total", "Log lines left out under the log's limit.",
            n(server.SuppressedLogLines()));
  m.Process();
  return m.Text();
}

// R_OK lets the folder be listed and X_OK lets it be entered. errno is read right after the failed
// access, so strerror reports that call's reason.
std::string UpdateHealth(const Server& server) {
  const std::string& root = server.Resolver().Root();
  if (::access(root.c_str(), R_OK | X_OK) != 0)
    return "the served folder " + root + " cannot be read: " + std::strerror(errno);
  return {};
}
