/*
 * Builds a metrics page as one growing string: Head writes a family's HELP and TYPE lines, Sample
 * its value lines, and Counter, Gauge, LabelledCounter and Write pair them per family. Histogram
 * counts per bucket, and Write makes the counts cumulative only on output. Process reads CPU time,
 * start time, resident memory and open descriptors from /proc and writes each figure only where it
 * could be read.
 */
#include "metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

Histogram::Histogram(std::vector<double> upperBounds)
    : bounds_(std::move(upperBounds)), counts_(bounds_.size() + 1, 0) {
  // lower_bound in Observe needs the bounds sorted; counts_ has one more slot than bounds for
  // values above every bound.
  std::sort(bounds_.begin(), bounds_.end());
}

void Histogram::Observe(double value) {
  // Bucket i holds values up to and including bound i ("le").
  const auto it = std::lower_bound(bounds_.begin(), bounds_.end(), value);
  // With bounds {0.1, 0.5}: 0.5 finds index 1, so it lands in the "le 0.5" bucket; 0.7 finds the
  // end, index 2, the +Inf slot.
  ++counts_[static_cast<size_t>(it - bounds_.begin())];
  ++count_;
  sum_ += value;
}

std::string MetricNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest text that reads back as the same double; whole numbers without an
  // exponent while they are exact.
  char buf[64];
  // Below 2^53 every whole double is exact and fits int64_t, so 42.0 prints as "42"; 1e20 or 0.25
  // go to to_chars.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(value));
    return buf;
  }
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : "NaN";
}

namespace {
// The backslash and the line break escaped, and with `quote` the double quote too:
// help texts escape the first two, label values all three.
std::string Escape(const std::string& text, bool quote) {
  std::string out;
  for (char c : text) {
    // Backslashes are escaped in both cases so that the escapes added here read back
    // unambiguously.
    if (c == '\\' || (quote && c == '"')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  return Escape(value, true);
}

void MetricsText::Head(const std::string& name, const std::string& help, const char* type) {
  text_ += "# HELP " + name + " " + Escape(help, false) + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::Sample(const std::string& name, const Labels& labels, double value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      // Label names go out as given; only the values are escaped.
      text_ += labels[i].first + "=\"" + EscapeLabelValue(labels[i].second) + "\"";
    }
    text_ += '}';
  }
  text_ += ' ' + MetricNumber(value) + '\n';
}

void MetricsText::Counter(const std::string& name, const std::string& help, double value) {
  Head(name, help, "counter");
  Sample(name, {}, value);
}

void MetricsText::Gauge(const std::string& name, const std::string& help, double value) {
  Head(name, help, "gauge");
  Sample(name, {}, value);
}

void MetricsText::LabelledCounter(const std::string& name, const std::string& help, const std::string& label,
                                  const std::vector<std::pair<std::string, double>>& values) {
  Head(name, help, "counter");
  for (const auto& [labelValue, value] : values) Sample(name, {{label, labelValue}}, value);
}

void MetricsText::Write(const std::string& name, const std::string& help, const Histogram& h) {
  Head(name, help, "histogram");
  uint64_t cumulative = 0;
  const auto& bounds = h.UpperBounds();
  for (size_t i = 0; i < bounds.size(); ++i) {
    // Per-bucket counts {3, 1, 2} with bounds {0.1, 0.5} give samples le 0.1 = 3 and le 0.5 = 4.
    cumulative += h.Counts()[i];
    Sample(name + "_bucket", {{"le", MetricNumber(bounds[i])}}, static_cast<double>(cumulative));
  }
  // Count includes the last slot, so +Inf is 6 in that example, as the format requires.
  Sample(name + "_bucket", {{"le", "+Inf"}}, static_cast<double>(h.Count()));
  Sample(name + "_sum", {}, h.Sum());
  Sample(name + "_count", {}, static_cast<double>(h.Count()));
}

namespace {

// The fields of /proc/self/stat after the command's closing parenthesis.
bool ReadStat(std::vector<std::string>& fields) {
  std::ifstream in("/proc/self/stat");
  std::string all;
  if (!std::getline(in, all)) return false;
  // The last ')' is taken because the command name inside the parentheses may itself hold ')' or
  // spaces.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(all.substr(close + 1));
  std::string f;
  while (rest >> f) fields.push_back(f);
  // Process reads up to stat[21], so shorter lines are refused.
  return fields.size() > 22;
}

double BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    // Skips the rest of a line whose first word is not btime.
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

}  // namespace

void MetricsText::Process() {
  // stat[n] is field n + 3: stat[11] utime, stat[12] stime, stat[19] starttime, stat[21] rss.
  std::vector<std::string> stat;  // stat[0] is field 3 (state)
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (ReadStat(stat) && ticks > 0) {
    // Times are in clock ticks: 250 + 50 ticks at 100 per second give 3 s.
    const double cpu = (std::stod(stat[11]) + std::stod(stat[12])) / ticks;  // utime + stime
    Counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", cpu);
    const double boot = BootTimeSeconds();
    if (boot >= 0)
      Gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
            boot + std::stod(stat[19]) / ticks);
    // rss is in pages.
    Gauge("process_resident_memory_bytes", "Resident memory size in bytes.", std::stod(stat[21]) * page);
  }
  if (DIR* d = ::opendir("/proc/self/fd")) {
    double fds = 0;
    while (const dirent* e = ::readdir(d)) {
      // Leaves out "." and "..".
      if (e->d_name[0] != '.') ++fds;
    }
    ::closedir(d);
    Gauge("process_open_fds", "Number of open file descriptors.", fds - 1);  // less the one reading
  }
}
