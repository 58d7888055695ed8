// The metrics page's text and the HTTP side that serves it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <asio.hpp>

#include <cmath>
#include <limits>
#include <thread>

#include "metrics.h"
#include "metrics_listener.h"

// The bounds are given out of order and come out sorted. Buckets are cumulative and include their
// bound: 0.05 and 0.1 give le=0.1 a count of 2, 0.3 lifts le=0.5 to 3, 0.7 lifts le=1 to 4, and
// 2.0 falls only in +Inf, giving 5; the sum is 0.05+0.1+0.3+0.7+2.0 = 3.15.
TEST(MetricsText, FamiliesInTheTextFormat) {
  Histogram h({0.5, 0.1, 1});  // sorted by the histogram
  for (double v : {0.05, 0.1, 0.3, 0.7, 2.0}) h.Observe(v);
  MetricsText m;
  // HELP text escapes a line feed as \n and a backslash as \\.
  m.Counter("x_spins_total", "Spins.\nAll of them, with a \\.", 42);
  m.Gauge("x_online", "Online.", 3);
  m.LabelledCounter("x_refusals_total", "Refusals.", "reason", {{"too_fast", 1}, {"odd\"one\\\n", 2}});
  m.Write("x_commit_seconds", "Commit time.", h);
  // Families come out in the order they were added, each as HELP, then TYPE, then its samples.
  EXPECT_EQ(m.Text(),
            "# HELP x_spins_total Spins.\\nAll of them, with a \\\\.\n"
            "# TYPE x_spins_total counter\n"
            "x_spins_total 42\n"
            "# HELP x_online Online.\n"
            "# TYPE x_online gauge\n"
            "x_online 3\n"
            "# HELP x_refusals_total Refusals.\n"
            "# TYPE x_refusals_total counter\n"
            "x_refusals_total{reason=\"too_fast\"} 1\n"
            "x_refusals_total{reason=\"odd\\\"one\\\\\\n\"} 2\n"
            "# HELP x_commit_seconds Commit time.\n"
            "# TYPE x_commit_seconds histogram\n"
            "x_commit_seconds_bucket{le=\"0.1\"} 2\n"  // a value on a bound counts in its bucket
            "x_commit_seconds_bucket{le=\"0.5\"} 3\n"
            "x_commit_seconds_bucket{le=\"1\"} 4\n"
            "x_commit_seconds_bucket{le=\"+Inf\"} 5\n"
            "x_commit_seconds_sum 3.15\n"
            "x_commit_seconds_count 5\n");
}

// Whole numbers print without a decimal point and very large ones in exponent form; the infinities
// and NaN use the text format's own spellings.
TEST(MetricsText, Numbers) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-3, "-3"},
      {9007199254740991.0, "9007199254740991"},  // counters stay exact up to 2^53
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricNumber(c.value), c.text) << c.text;
}

// Only the names are checked, because the values depend on the machine. Prefixing the page with a
// line feed lets a name on the first line match at a line start too, and the trailing space stops
// a longer name from matching.
TEST(MetricsText, ProcessFigures) {
  MetricsText m;
  m.Process();
  for (const char* name : {"\nprocess_cpu_seconds_total ", "\nprocess_start_time_seconds ",
                           "\nprocess_resident_memory_bytes ", "\nprocess_open_fds "})
    EXPECT_NE(("\n" + m.Text()).find(name), std::string::npos) << name;
}

// IPv6 needs brackets and IPv4 must not have them; host names, a missing or non-numeric port and
// ports above 65535 are refused, while port 0 is accepted.
TEST(MetricsAddress, Parsing) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:9601", true, "127.0.0.1", 9601},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::1]:9801", true, "::1", 9801},
      {"::1:9801", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"localhost:9601", false, "", 0},
      {"127.0.0.1:96x", false, "", 0},
      {"[127.0.0.1]:9601", false, "", 0},
  };
  for (const auto& c : cases) {
    MetricsAddress where;
    std::string error;
    EXPECT_EQ(ParseMetricsAddress(c.text, where, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(where.address, c.address) << c.text;
      EXPECT_EQ(where.port, c.port) << c.text;
    } else {
      // Each refusal names the option, so an operator knows which setting to fix.
      EXPECT_NE(error.find("--metrics-listen"), std::string::npos) << c.text;
    }
  }
}

// The page is written on the server's thread; a loop that does not run gets a 503 in
// about two seconds instead of a page, and the health check says what is wrong.
TEST(MetricsListener, ServesThePageFromTheServersThread) {
  asio::io_context io;
  std::string problem;
  std::thread::id pageThread;
  // The page callback records the thread that runs it; the health callback returns problem, where
  // an empty string means healthy.
  MetricsListener listener(
      io, MetricsAddress{"127.0.0.1", 0},
      [&] {
        pageThread = std::this_thread::get_id();
        return std::string("x_up 1\n");
      },
      [&] { return problem; });
  // Port 0 lets the system choose; Port reports the port actually bound.
  httplib::Client http("127.0.0.1", listener.Port());
  EXPECT_EQ(listener.Url(), "http://127.0.0.1:" + std::to_string(listener.Port()) + "/metrics");

  const auto t0 = std::chrono::steady_clock::now();
  // With no thread in io.run, the request cannot be answered from the loop; the listener gives up
  // after about two seconds, and 1900 ms leaves room for timer slack.
  auto r = http.Get("/metrics");  // nobody runs the loop yet
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));

  // The work guard keeps io.run from returning while nothing is queued, so the loop thread lives
  // between requests.
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  r = http.Get("/metrics");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "x_up 1\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The page was built on the loop thread, not on the thread that took the HTTP request.
  EXPECT_EQ(pageThread, loop.get_id());
  r = http.Get("/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok\n");
  // The change is posted, so problem is written on the loop thread rather than from the test's
  // thread.
  asio::post(io, [&] { problem = "the database failed: disk I/O error"; });
  r = http.Get("/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "the database failed: disk I/O error\n");
  r = http.Get("/other");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  // Order of shutdown: release the guard, stop and join the loop, then stop the listener; after
  // Stop the port must not answer.
  work.reset();
  io.stop();
  loop.join();
  listener.Stop();
  EXPECT_FALSE(http.Get("/metrics")) << "still answering after Stop";
}

// The second listener asks for the first one's port on the same address; its constructor must
// throw, naming that address and port.
TEST(MetricsListener, AnAddressInUseIsAClearError) {
  asio::io_context io;
  MetricsListener first(
      io, MetricsAddress{"127.0.0.1", 0}, [] { return std::string(); }, [] { return std::string(); });
  try {
    MetricsListener second(
        io, MetricsAddress{"127.0.0.1", first.Port()}, [] { return std::string(); },
        [] { return std::string(); });
    ADD_FAILURE() << "a second listener on the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(
        std::string(e.what()).find("cannot listen for metrics on 127.0.0.1:" + std::to_string(first.Port())),
        std::string::npos)
        << e.what();
  }
}
