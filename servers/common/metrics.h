// What the servers tell a Prometheus scraper: the text format (version 0.0.4) written
// from counters the servers keep anyway, a histogram with fixed buckets, and the
// process's own figures. Names follow <program>_<what>_<unit>, counters end in
// _total, values are in base units (seconds, bytes); labels take a small fixed set of
// values (a reason, an outcome), never a player or an address.
//
//   # HELP gyrelot_wheel_spins_total Spins settled and acknowledged.
//   # TYPE gyrelot_wheel_spins_total counter
//   gyrelot_wheel_spins_total 42
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Observations counted in buckets with fixed upper bounds (cumulative only when
// written out, so that an observation costs one search and one increment).
class Histogram {
 public:
  explicit Histogram(std::vector<double> upperBounds);
  void Observe(double value);

  const std::vector<double>& UpperBounds() const { return bounds_; }
  // Observations per bucket, not cumulative; the last one is past every bound (+Inf).
  const std::vector<uint64_t>& Counts() const { return counts_; }
  uint64_t Count() const { return count_; }
  double Sum() const { return sum_; }

 private:
  std::vector<double> bounds_;
  std::vector<uint64_t> counts_;
  uint64_t count_ = 0;
  double sum_ = 0;
};

// A page of metrics in the text format, written family by family.
class MetricsText {
 public:
  using Labels = std::vector<std::pair<std::string, std::string>>;

  void Counter(const std::string& name, const std::string& help, double value);
  void Gauge(const std::string& name, const std::string& help, double value);
  // A family with one label: one sample per (label value, value), in the order given.
  void LabelledCounter(const std::string& name, const std::string& help, const std::string& label,
                       const std::vector<std::pair<std::string, double>>& values);
  void Write(const std::string& name, const std::string& help, const Histogram& h);
  // process_start_time_seconds, process_resident_memory_bytes, process_cpu_seconds_total
  // and process_open_fds, read from /proc/self (left out where it cannot be read).
  void Process();

  const std::string& Text() const { return text_; }

 private:
  void Head(const std::string& name, const std::string& help, const char* type);
  void Sample(const std::string& name, const Labels& labels, double value);

  std::string text_;
};

// A number as the text format writes it: whole numbers without a fraction (counters
// stay exact up to 2^53), others with enough digits to read back the same double,
// and +Inf, -Inf and NaN by their names.
std::string MetricNumber(double value);
// A label value with its backslashes, quotes and line breaks escaped.
std::string EscapeLabelValue(const std::string& value);
