#include "result_feed.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace {

constexpr const char* kListen = "LISTEN gyrelot_results";
constexpr const char* kChannel = "gyrelot_results";

// Spin ids are drawn when a spin inserts its row, not when it commits: a spin of one
// instance may commit after a later-numbered spin of another. Catching up from a little
// below the highest id heard of finds such a spin; the remembered ids keep the ones
// already delivered from going out again. One spin is in flight per instance, so this
// covers that many instances.
constexpr int64_t kReorderMargin = 256;
constexpr int kCatchUpLimit = 1000;
constexpr int64_t kCatchUpWindowMs = 60000;
// More than the margin and a whole catch-up together.
constexpr size_t kRemembered = 4096;

bool ParseInt(std::string_view text, int64_t& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Bytea(const PGresult* r, int row, int column) {
  size_t size = 0;
  unsigned char* bytes =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, column)), &size);
  if (bytes == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(bytes), size);
  PQfreemem(bytes);
  return out;
}

}  // namespace

bool ResultFeed::Parse(const std::string& payload, SharedResult& out) {
  std::string_view rest(payload);
  std::string_view fields[6];
  for (int i = 0; i < 5; ++i) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    fields[i] = rest.substr(0, space);
    rest.remove_prefix(space + 1);
  }
  fields[5] = rest;  // the name: empty for an empty name
  int64_t spinId = 0, userId = 0, prize = 0, sector = 0;
  if (!ParseInt(fields[0], spinId) || !ParseInt(fields[1], userId) || !ParseInt(fields[2], prize) ||
      !ParseInt(fields[3], sector)) {
    return false;
  }
  const auto fitsInt32 = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (spinId <= 0 || !fitsInt32(userId) || !fitsInt32(prize) || !fitsInt32(sector) || fields[4].empty()) {
    return false;
  }
  if (fields[5].size() % 2 != 0) return false;
  std::string name;
  for (size_t i = 0; i < fields[5].size(); i += 2) {
    const int hi = HexDigit(fields[5][i]), lo = HexDigit(fields[5][i + 1]);
    if (hi < 0 || lo < 0) return false;
    name += static_cast<char>(hi * 16 + lo);
  }
  out.spinId = spinId;
  out.userId = static_cast<int32_t>(userId);
  out.prize = static_cast<int32_t>(prize);
  out.sector = static_cast<int>(sector);
  out.instance = std::string(fields[4]);
  out.name = std::move(name);
  return true;
}

ResultFeed::ResultFeed(const std::string& uri, std::string instance)
    : uri_(uri), instance_(std::move(instance)) {
  pg::CheckInstanceName(instance_);
  Listen();
  // What the ledger holds before the feed listened was never this feed's to deliver.
  pg::Result r(PQexec(conn_.get(), "SELECT COALESCE(MAX(spin_id), 0) FROM spins"));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    const std::string why = pg::ErrorText(conn_.get());
    conn_.reset();
    throw StoreError("database " + pg::Redacted(uri_) + ": reading the ledger: " + why);
  }
  start_ = highest_ = std::stoll(PQgetvalue(r.get(), 0, 0));
}

void ResultFeed::Listen() {
  conn_.reset();
  pg::Conn conn = pg::Connect(uri_, "wheel-server " + instance_ + " results");
  pg::Result r(PQexec(conn.get(), kListen));
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    throw StoreError("database " + pg::Redacted(uri_) + ": " + kListen + ": " + pg::ErrorText(conn.get()));
  }
  conn_ = std::move(conn);
}

int ResultFeed::Socket() const {
  return conn_ ? PQsocket(conn_.get()) : -1;
}

bool ResultFeed::Healthy() const {
  return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

void ResultFeed::Deliver(SharedResult result, std::vector<SharedResult>& out) {
  if (!recent_.insert(result.spinId).second) return;
  recentOrder_.push_back(result.spinId);
  if (recentOrder_.size() > kRemembered) {
    recent_.erase(recentOrder_.front());
    recentOrder_.pop_front();
  }
  highest_ = std::max(highest_, result.spinId);
  if (result.instance == instance_) return;
  out.push_back(std::move(result));
}

void ResultFeed::Drain(std::vector<SharedResult>& out) {
  while (PGnotify* n = PQnotifies(conn_.get())) {
    SharedResult result;
    if (std::string_view(n->relname) == kChannel && Parse(n->extra, result)) {
      Deliver(std::move(result), out);
    } else {
      ++malformed_;
    }
    PQfreemem(n);
  }
}

std::vector<SharedResult> ResultFeed::Take() {
  std::vector<SharedResult> out;
  if (!Healthy()) return out;
  // Reads what the socket has without waiting; a lost connection leaves the status bad
  // (and the socket closed), and what arrived before it is still delivered.
  PQconsumeInput(conn_.get());
  Drain(out);
  return out;
}

std::vector<SharedResult> ResultFeed::Reconnect() {
  // Listening before reading the ledger: a spin committed in between is in both, and
  // is delivered once.
  Listen();
  const int64_t from = std::max(start_, highest_ - kReorderMargin);
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const std::string fromText = std::to_string(from);
  const std::string sinceText = std::to_string(nowMs - kCatchUpWindowMs);
  const std::string limitText = std::to_string(kCatchUpLimit);
  const char* values[] = {fromText.c_str(), sinceText.c_str(), limitText.c_str()};
  // The newest ones when there are more: a result minutes late is of no use to a player.
  pg::Result r(PQexecParams(conn_.get(),
                            "SELECT s.spin_id, s.user_id, s.prize, s.sector, s.instance, p.name"
                            " FROM spins s LEFT JOIN players p ON p.user_id = s.user_id"
                            " WHERE s.spin_id > $1::BIGINT AND s.time_ms > $2::BIGINT"
                            " ORDER BY s.spin_id DESC LIMIT $3::INTEGER",
                            3, nullptr, values, nullptr, nullptr, 0));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    const std::string why = pg::ErrorText(conn_.get());
    conn_.reset();
    throw StoreError("database " + pg::Redacted(uri_) + ": catching up on results: " + why);
  }
  std::vector<SharedResult> out;
  for (int row = PQntuples(r.get()) - 1; row >= 0; --row) {
    SharedResult s;
    s.spinId = std::stoll(PQgetvalue(r.get(), row, 0));
    s.userId = static_cast<int32_t>(std::stol(PQgetvalue(r.get(), row, 1)));
    s.prize = static_cast<int32_t>(std::stol(PQgetvalue(r.get(), row, 2)));
    s.sector = std::stoi(PQgetvalue(r.get(), row, 3));
    s.instance = PQgetvalue(r.get(), row, 4);
    s.name = Bytea(r.get(), row, 5);
    Deliver(std::move(s), out);
  }
  Drain(out);
  return out;
}
