#include "metrics_listener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <asio/ip/address.hpp>
#include <asio/post.hpp>

#include <charconv>
#include <chrono>
#include <future>
#include <stdexcept>

namespace {
constexpr auto kServerThreadWait = std::chrono::seconds(2);
constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";
}  // namespace

bool ParseMetricsAddress(const std::string& text, MetricsAddress& out, std::string& error) {
  const size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  asio::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  unsigned value = 0;
  const auto [ptr, pec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec || port.empty() || pec != std::errc() || ptr != port.data() + port.size() || value > 65535 ||
      address.is_v6() != bracketed) {
    error = "--metrics-listen needs ADDRESS:PORT (e.g. 127.0.0.1:9601 or [::1]:9601), not \"" + text + "\"";
    return false;
  }
  out.address = host;
  out.port = static_cast<uint16_t>(value);
  return true;
}

std::string DisplayMetricsAddress(const std::string& address, uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

MetricsListener::MetricsListener(asio::io_context& io, const MetricsAddress& where, Page page, Health health)
    : io_(io),
      address_(where.address),
      page_(std::move(page)),
      health_(std::move(health)),
      http_(std::make_unique<httplib::Server>()) {
  // A scraper or two and an operator's curl: two threads are plenty, and a flood of
  // requests waits in the listen queue instead of starting threads.
  http_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  // The library would also set SO_REUSEPORT, which lets a second server bind the same
  // port unnoticed and take half the scrapes: only SO_REUSEADDR, so that a restarted
  // server takes its port back at once.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_->set_payload_max_length(4096);
  http_->set_read_timeout(std::chrono::seconds(5));
  http_->set_write_timeout(std::chrono::seconds(5));
  http_->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    std::string text;
    if (OnServerThread(page_, text)) {
      res.set_content(text, kTextFormat);
    } else {
      res.status = 503;
      res.set_content("the server's loop did not answer within 2 s\n", "text/plain; charset=utf-8");
    }
  });
  http_->Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    std::string problem;
    if (!OnServerThread(health_, problem)) problem = "the server's loop did not answer within 2 s";
    res.status = problem.empty() ? 200 : 503;
    res.set_content(problem.empty() ? "ok\n" : problem + "\n", "text/plain; charset=utf-8");
  });
  const int port = where.port == 0 ? http_->bind_to_any_port(where.address)
                                   : (http_->bind_to_port(where.address, where.port) ? where.port : -1);
  if (port <= 0)
    throw std::runtime_error("cannot listen for metrics on " +
                             DisplayMetricsAddress(where.address, where.port) +
                             " (in use, or not an address of this machine)");
  port_ = static_cast<uint16_t>(port);
  thread_ = std::thread([this] {
    http_->listen_after_bind();
    loopEnded_ = true;
  });
  // The library's stop() does nothing before its loop has begun, and the loop would
  // then wait in accept() for ever: Stop must not come before.
  while (!http_->is_running() && !loopEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MetricsListener::~MetricsListener() {
  Stop();
}

std::string MetricsListener::Url() const {
  return "http://" + DisplayMetricsAddress(address_, port_) + "/metrics";
}

void MetricsListener::Stop() {
  if (stopping_.exchange(true)) return;
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

bool MetricsListener::OnServerThread(const std::function<std::string()>& work, std::string& out) {
  if (stopping_) return false;
  // Shared with the posted handler: the request may give up before the handler runs.
  auto result = std::make_shared<std::promise<std::string>>();
  auto future = result->get_future();
  asio::post(io_, [result, work] { result->set_value(work()); });
  const auto deadline = std::chrono::steady_clock::now() + kServerThreadWait;
  // In slices, so that Stop does not wait for a loop that has ended.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) return false;
  }
  try {
    out = future.get();
    return true;
  } catch (const std::exception&) {
    return false;  // the loop ended and dropped the handler
  }
}
