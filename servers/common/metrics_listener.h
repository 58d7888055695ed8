// The servers' HTTP side for operators (--metrics-listen ADDR:PORT): GET /metrics in
// Prometheus' text format and GET /healthz, on a thread of their own. The page is
// written on the server's own thread (posted to its io_context), so the game and the
// transfers keep their counters without locks and a scrape sees them all at one
// moment; a server loop that does not answer within two seconds is itself the news
// (503).
#pragma once

#include <asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

struct MetricsAddress {
  std::string address;  // an IP address, as text without brackets
  uint16_t port = 0;    // 0: any free port
};

// "127.0.0.1:9601", "[::1]:9601" or "0.0.0.0:0"; false with `error` set otherwise.
bool ParseMetricsAddress(const std::string& text, MetricsAddress& out, std::string& error);
// "127.0.0.1:9601", "[::1]:9601".
std::string DisplayMetricsAddress(const std::string& address, uint16_t port);

class MetricsListener {
 public:
  // Runs on the server's thread: the metrics page.
  using Page = std::function<std::string()>;
  // Runs on the server's thread: empty when healthy, else what is wrong.
  using Health = std::function<std::string()>;

  // Binds at once (throws std::runtime_error naming the address when it cannot) and
  // serves from a thread of its own until Stop.
  MetricsListener(asio::io_context& io, const MetricsAddress& where, Page page, Health health);
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:9601/metrics", for the server's first lines.
  std::string Url() const;
  // Stops serving and joins the thread. Call it from any thread but the server's own
  // while that one may be waited for; requests under way get 503 at once.
  void Stop();

 private:
  // Runs `work` on the server's thread; false when it did not answer in time or is
  // stopping.
  bool OnServerThread(const std::function<std::string()>& work, std::string& out);

  asio::io_context& io_;
  std::string address_;
  uint16_t port_ = 0;
  Page page_;
  Health health_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> loopEnded_{false};
};
