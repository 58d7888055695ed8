#include "proxy_header.h"

#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr std::string_view kSignature = "PROXY ";

// 1 to 65535 in decimal, as the balancer writes it: no sign, no leading zero. Port 0
// cannot be answered.
bool ParsePort(std::string_view s, uint16_t& out) {
  if (s.empty() || s.size() > 5 || s[0] == '0') return false;
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v > 65535) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// A dotted IPv4 address or a textual IPv6 one (no zone: "%eth0" would ask the system
// for an interface).
bool ParseAddress(std::string_view s, bool v6, asio::ip::address& out) {
  char text[46];  // the longest IPv6 text (with an IPv4 tail) and its terminator
  if (s.empty() || s.size() >= sizeof text) return false;
  for (const char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!(v6 ? hex || c == ':' || c == '.' : digit || c == '.')) return false;
  }
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  asio::error_code ec;
  if (v6) {
    const asio::ip::address_v6 a = asio::ip::make_address_v6(text, ec);
    if (ec) return false;
    // A player on IPv4 seen through the balancer's IPv6 socket is that IPv4 address.
    out = a.is_v4_mapped() ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, a))
                           : asio::ip::address(a);
  } else {
    const asio::ip::address_v4 a = asio::ip::make_address_v4(text, ec);
    if (ec) return false;
    out = a;
  }
  return true;
}

}  // namespace

ProxyParse ParseProxyHeader(const uint8_t* data, size_t len, ProxyHeader& out) {
  if (len < kSignature.size() || std::memcmp(data, kSignature.data(), kSignature.size()) != 0)
    return ProxyParse::kNone;
  // The line end must come within the longest header; nothing past `len` is read.
  const size_t window = len < kProxyHeaderMax ? len : kProxyHeaderMax;
  size_t end = kSignature.size();
  while (end + 1 < window && !(data[end] == '\r' && data[end + 1] == '\n')) ++end;
  if (end + 1 >= window) return ProxyParse::kMalformed;
  const std::string_view line(reinterpret_cast<const char*>(data) + kSignature.size(),
                              end - kSignature.size());
  for (const char c : line) {
    if (c < 0x20 || c > 0x7e) return ProxyParse::kMalformed;
  }

  // "UNKNOWN" may be followed by anything up to the line end, which is ignored.
  constexpr std::string_view kUnknown = "UNKNOWN";
  if (line.substr(0, kUnknown.size()) == kUnknown &&
      (line.size() == kUnknown.size() || line[kUnknown.size()] == ' ')) {
    out.client = Endpoint(asio::ip::address_v6(), 0);
    out.length = end + 2;
    return ProxyParse::kHeader;
  }

  // Exactly five fields, one space apart: protocol, source, destination, ports.
  std::array<std::string_view, 5> field;
  size_t fields = 0;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != ' ') continue;
    if (fields == field.size()) return ProxyParse::kMalformed;
    field[fields++] = line.substr(start, i - start);
    start = i + 1;
  }
  if (fields != field.size()) return ProxyParse::kMalformed;

  bool v6;
  if (field[0] == "TCP4" || field[0] == "UDP4") {
    v6 = false;
  } else if (field[0] == "TCP6" || field[0] == "UDP6") {
    v6 = true;
  } else {
    return ProxyParse::kMalformed;
  }
  asio::ip::address source, destination;
  uint16_t sourcePort, destinationPort;
  if (!ParseAddress(field[1], v6, source) || !ParseAddress(field[2], v6, destination) ||
      !ParsePort(field[3], sourcePort) || !ParsePort(field[4], destinationPort))
    return ProxyParse::kMalformed;
  out.client = Endpoint(source, sourcePort);
  out.length = end + 2;
  return ProxyParse::kHeader;
}

ProxyPeers::ProxyPeers(const ProxyPeerLimits& limits) : limits_(limits) {}

void ProxyPeers::Hold(Pairs::iterator it, Clock::time_point lastSeen) {
  if (!it->second.held) byClient_.erase(it->second.client);
  it->second = Pair{Endpoint(), lastSeen, true};
}

ProxyPeers::Pairs::iterator ProxyPeers::Erase(Pairs::iterator it) {
  if (!it->second.held) byClient_.erase(it->second.client);
  return byBalancer_.erase(it);
}

bool ProxyPeers::Learn(const Endpoint& balancer, const Endpoint& client, Clock::time_point now) {
  if (client.address().is_unspecified() || client.port() == 0) {
    ++counters_.unnamed;
    return false;
  }
  bool reused = false;
  if (auto it = byBalancer_.find(balancer); it != byBalancer_.end()) {
    Pair& p = it->second;
    if (!p.held && p.client == client) {
      p.lastSeen = now;
      return true;
    }
    if (Alive(p, now)) {
      // The balancer puts no header inside a session it still has: the player of this
      // session wrote it, or the balancer lost its sessions without the timeout.
      // Neither the old pair nor the claim can be trusted.
      ++counters_.conflicts;
      Hold(it, now);
      return false;
    }
    Erase(it);
    reused = true;
  }
  if (const auto earlier = byClient_.find(client); earlier != byClient_.end()) {
    // The client's new balancer session. Its old port stays held until the balancer
    // has ended that session too, unless the table has no room for both.
    const auto old = byBalancer_.find(earlier->second);
    if (byBalancer_.size() < limits_.capacity) {
      Hold(old, old->second.lastSeen);
    } else {
      Erase(old);
    }
    ++counters_.moved;
  } else if (byBalancer_.size() >= limits_.capacity) {
    ++counters_.full;
    return false;
  }
  byBalancer_.emplace(balancer, Pair{client, now, false});
  byClient_[client] = balancer;
  ++counters_.added;
  if (reused) ++counters_.reused;
  return true;
}

const Endpoint* ProxyPeers::ClientOf(const Endpoint& balancer, Clock::time_point now) {
  const auto it = byBalancer_.find(balancer);
  if (it == byBalancer_.end()) {
    ++counters_.strangers;
    if (byBalancer_.size() < limits_.capacity) byBalancer_.emplace(balancer, Pair{Endpoint(), now, true});
    return nullptr;
  }
  Pair& p = it->second;
  if (p.held || !Alive(p, now)) {
    ++counters_.strangers;
    Hold(it, now);
    return nullptr;
  }
  p.lastSeen = now;
  return &p.client;
}

const Endpoint* ProxyPeers::BalancerFor(const Endpoint& client, Clock::time_point now) {
  const auto back = byClient_.find(client);
  if (back == byClient_.end()) return nullptr;
  const auto it = byBalancer_.find(back->second);
  if (!Alive(it->second, now)) return nullptr;
  it->second.lastSeen = now;
  return &it->first;
}

void ProxyPeers::Sweep(Clock::time_point now, Clock::duration idle) {
  if (idle < Expiry()) idle = Expiry();
  for (auto it = byBalancer_.begin(); it != byBalancer_.end();) {
    it = now - it->second.lastSeen >= idle ? Erase(it) : std::next(it);
  }
}
