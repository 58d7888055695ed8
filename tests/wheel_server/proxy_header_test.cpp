// The PROXY header as the balancer writes it, the pairs of balancer ports and players,
// and both behind a private nginx running the shipped configuration.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../portable/temp_dir.h"
#include "private_nginx.h"
#include "proxy_header.h"

using namespace std::chrono_literals;

namespace {

// The bytes in a heap block of exactly their size, so that the sanitizer sees any
// read past the end.
ProxyParse Parse(const std::string& bytes, ProxyHeader& out) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return ParseProxyHeader(block.get(), bytes.size(), out);
}

Endpoint E(const char* address, uint16_t port) {
  return Endpoint(asio::ip::make_address(address), port);
}

std::string Text(const Endpoint& e) {
  std::ostringstream s;
  s << e;
  return s.str();
}

// What nginx 1.22 sent, byte for byte, to a recorder behind it (UDP, proxy_protocol on).
const std::string kNginxV4 = "PROXY TCP4 127.0.5.10 127.0.5.1 38646 18501\r\nhello";
const std::string kNginxV6 = "PROXY TCP6 ::1 ::1 49189 18503\r\nhi6";

struct HeaderCase {
  const char* what;
  std::string bytes;
  ProxyParse result;
  std::string client = {};  // for kHeader: the endpoint as asio prints it
  size_t length = 0;        // for kHeader; 0: up to the first line end
};

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

TEST(ProxyHeader, Table) {
  const std::string v6max = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  const std::string longest = "PROXY TCP6 " + v6max + " " + v6max + " 65535 65535\r\n";
  // "PROXY UNKNOWN" + padding + CRLF: 107 bytes is the most a header may take.
  const std::string unknown107 = "PROXY UNKNOWN " + Repeat('x', 107 - 16) + "\r\n";
  const std::string unknown108 = "PROXY UNKNOWN " + Repeat('x', 108 - 16) + "\r\n";
  const std::vector<HeaderCase> cases = {
      {"nginx, IPv4", kNginxV4, ProxyParse::kHeader, "127.0.5.10:38646", 45},
      {"nginx, IPv6", kNginxV6, ProxyParse::kHeader, "[::1]:49189", 32},
      {"UDP4", "PROXY UDP4 203.0.113.7 192.0.2.1 51234 18001\r\nx", ProxyParse::kHeader, "203.0.113.7:51234"},
      {"UDP6", "PROXY UDP6 2001:db8::7 2001:db8::1 1 65535\r\n", ProxyParse::kHeader, "[2001:db8::7]:1"},
      {"header alone", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200\r\n", ProxyParse::kHeader, "1.2.3.4:100"},
      {"longest address pair (104 bytes)", longest + "payload", ProxyParse::kHeader, "[" + v6max + "]:65535",
       104},
      {"IPv4 written as IPv6", "PROXY TCP6 ::ffff:198.51.100.7 ::ffff:127.0.0.1 5000 18001\r\n",
       ProxyParse::kHeader, "198.51.100.7:5000"},
      {"payload that looks like a header",
       "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r\nPROXY TCP4 9.9.9.9 5.6.7.8 3 4\r\n", ProxyParse::kHeader,
       "1.2.3.4:1"},
      {"UNKNOWN", "PROXY UNKNOWN\r\nabc", ProxyParse::kHeader, "[::]:0"},
      {"UNKNOWN with the rest ignored", "PROXY UNKNOWN ffff:f...f ffff:f...f 65535 65535\r\n",
       ProxyParse::kHeader, "[::]:0"},
      {"107 bytes", unknown107, ProxyParse::kHeader, "[::]:0", 107},

      {"empty", "", ProxyParse::kNone},
      {"part of the signature", "PROX", ProxyParse::kNone},
      {"no space", "PROXY", ProxyParse::kNone},
      {"lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", ProxyParse::kNone},
      {"later in the datagram", " PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r\n", ProxyParse::kNone},
      {"a game record", std::string("\x65\x00\x00\x00\x07\x00\x00\x00\x01\x00\x00\x00", 12),
       ProxyParse::kNone},

      {"signature only", "PROXY ", ProxyParse::kMalformed},
      {"no line end", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200", ProxyParse::kMalformed},
      {"cut in the line end", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200\r", ProxyParse::kMalformed},
      {"LF without CR", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200\nxx", ProxyParse::kMalformed},
      {"CR without LF", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200\rxx\r\n", ProxyParse::kMalformed},
      {"108 bytes", unknown108, ProxyParse::kMalformed},
      {"line end past 107", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200" + Repeat(' ', 80) + "\r\n",
       ProxyParse::kMalformed},
      {"port 65536", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 200\r\n", ProxyParse::kMalformed},
      {"port 99999", "PROXY TCP4 1.2.3.4 5.6.7.8 100 99999\r\n", ProxyParse::kMalformed},
      {"port 0", "PROXY TCP4 1.2.3.4 5.6.7.8 0 200\r\n", ProxyParse::kMalformed},
      {"leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 0100 200\r\n", ProxyParse::kMalformed},
      {"six digits", "PROXY TCP4 1.2.3.4 5.6.7.8 000001 200\r\n", ProxyParse::kMalformed},
      {"sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +100 200\r\n", ProxyParse::kMalformed},
      {"negative", "PROXY TCP4 1.2.3.4 5.6.7.8 -1 200\r\n", ProxyParse::kMalformed},
      {"letters in a port", "PROXY TCP4 1.2.3.4 5.6.7.8 10a 200\r\n", ProxyParse::kMalformed},
      {"octet 256", "PROXY TCP4 1.2.3.256 5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"three octets", "PROXY TCP4 1.2.3 5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"five octets", "PROXY TCP4 1.2.3.4.5 5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"octet with a leading zero", "PROXY TCP4 01.2.3.4 5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"bad destination", "PROXY TCP4 1.2.3.4 5.6.7 100 200\r\n", ProxyParse::kMalformed},
      {"IPv6 under TCP4", "PROXY TCP4 ::1 ::1 100 200\r\n", ProxyParse::kMalformed},
      {"IPv4 under TCP6", "PROXY TCP6 1.2.3.4 5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"IPv6 zone", "PROXY TCP6 fe80::1%lo ::1 100 200\r\n", ProxyParse::kMalformed},
      {"two double colons", "PROXY TCP6 1::2::3 ::1 100 200\r\n", ProxyParse::kMalformed},
      {"unknown protocol", "PROXY TCP5 1.2.3.4 5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"protocol in lower case", "PROXY tcp4 1.2.3.4 5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"UNKNOWN run on", "PROXY UNKNOWNX\r\n", ProxyParse::kMalformed},
      {"four fields", "PROXY TCP4 1.2.3.4 5.6.7.8 100\r\n", ProxyParse::kMalformed},
      {"six fields", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200 300\r\n", ProxyParse::kMalformed},
      {"two spaces", "PROXY TCP4 1.2.3.4  5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"trailing space", "PROXY TCP4 1.2.3.4 5.6.7.8 100 200 \r\n", ProxyParse::kMalformed},
      {"tab", "PROXY TCP4 1.2.3.4\t5.6.7.8 100 200\r\n", ProxyParse::kMalformed},
      {"NUL", std::string("PROXY TCP4 1.2.3.4\0 5.6.7.8 100 200\r\n", 37), ProxyParse::kMalformed},
      {"binary junk", "PROXY \x80\xff\x01\x02\r\n", ProxyParse::kMalformed},
      {"empty line", "PROXY \r\n", ProxyParse::kMalformed},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProxyHeader h;
    h.length = 9999;
    EXPECT_EQ(Parse(c.bytes, h), c.result);
    if (c.result == ProxyParse::kHeader) {
      EXPECT_EQ(Text(h.client), c.client);
      EXPECT_EQ(h.length, c.length != 0 ? c.length : c.bytes.find("\r\n") + 2);
    } else {
      EXPECT_EQ(h.length, 9999u) << "set although not a header";
    }
  }
}

// Every cut of nginx's datagram: no header until its line end is there.
TEST(ProxyHeader, EveryPrefixOfNginxsDatagram) {
  const size_t headerLength = kNginxV4.find("\r\n") + 2;
  for (size_t n = 0; n <= kNginxV4.size(); ++n) {
    SCOPED_TRACE(n);
    ProxyHeader h;
    const ProxyParse r = Parse(kNginxV4.substr(0, n), h);
    if (n < 6) {
      EXPECT_EQ(r, ProxyParse::kNone);
    } else if (n < headerLength) {
      EXPECT_EQ(r, ProxyParse::kMalformed);
    } else {
      ASSERT_EQ(r, ProxyParse::kHeader);
      EXPECT_EQ(h.length, headerLength);
      EXPECT_EQ(kNginxV4.substr(h.length, n - h.length), std::string("hello").substr(0, n - h.length));
    }
  }
}

// Random bytes and damaged headers: never a read past the end (the sanitizer watches),
// and what is called a header is one.
TEST(ProxyHeader, RandomBytes) {
  std::mt19937 random(20261214);
  const std::vector<std::string> seeds = {kNginxV4, kNginxV6, "PROXY UNKNOWN\r\n",
                                          "PROXY UDP6 ::ffff:1.2.3.4 2001:db8::1 65535 1\r\nabc"};
  constexpr std::string_view kAlphabet = "0123456789:. \r\nTCPUDP46";
  size_t headers = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string bytes;
    if (i % 3 == 0) {
      bytes.resize(random() % 160);
      for (char& c : bytes) c = static_cast<char>(random());
      if (i % 2 == 0)
        bytes.replace(0, std::min<size_t>(6, bytes.size()), std::string("PROXY ").substr(0, bytes.size()));
    } else {
      bytes = seeds[random() % seeds.size()];
      for (int edits = 1 + random() % 3; edits > 0; --edits) {
        const size_t at = random() % (bytes.size() + 1);
        switch (random() % 4) {
          case 0:
            if (at < bytes.size()) bytes[at] = static_cast<char>(random());
            break;
          case 1:
            if (at < bytes.size()) bytes.erase(at, 1 + random() % 4);
            break;
          case 2: bytes.insert(at, 1 + random() % 8, kAlphabet[random() % kAlphabet.size()]); break;
          default: bytes.resize(at); break;
        }
      }
    }
    ProxyHeader h;
    const ProxyParse r = Parse(bytes, h);
    ASSERT_EQ(r == ProxyParse::kNone, bytes.compare(0, 6, "PROXY ") != 0 || bytes.size() < 6) << bytes;
    if (r == ProxyParse::kHeader) {
      ++headers;
      ASSERT_LE(h.length, std::min(bytes.size(), kProxyHeaderMax));
      ASSERT_EQ(bytes.substr(h.length - 2, 2), "\r\n");
      ASSERT_EQ(bytes.find("\r\n"), h.length - 2);
    }
  }
  EXPECT_GT(headers, 1000u) << "the damage left too few headers to check";
}

// --- The pairs -------------------------------------------------------------------

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

class ProxyPeersTest : public ::testing::Test {
 protected:
  // Both ways agree for `client` at `balancer`.
  void ExpectPair(const Endpoint& balancer, const Endpoint& client, Clock::time_point now) {
    const Endpoint* via = peers.BalancerFor(client, now);
    ASSERT_NE(via, nullptr) << client;
    EXPECT_EQ(*via, balancer);
    const Endpoint* who = peers.ClientOf(balancer, now);
    ASSERT_NE(who, nullptr) << balancer;
    EXPECT_EQ(*who, client);
  }

  ProxyPeers peers;  // 30 s balancer timeout and 5 s slack: pairs end after 35 s
  const Endpoint nginxA = E("127.0.0.1", 40001);
  const Endpoint nginxB = E("127.0.0.1", 40002);
  const Endpoint alice = E("198.51.100.7", 5000);
  const Endpoint bob = E("203.0.113.9", 6000);
};

TEST_F(ProxyPeersTest, LearnsBothWays) {
  EXPECT_EQ(peers.Expiry(), 35s);
  ASSERT_TRUE(peers.Learn(nginxA, alice, t0));
  ExpectPair(nginxA, alice, t0 + 1s);
  // The same header again (a player who writes its own address) changes nothing.
  EXPECT_TRUE(peers.Learn(nginxA, alice, t0 + 2s));
  EXPECT_EQ(peers.Size(), 1u);
  EXPECT_EQ(peers.Entries(), 1u);
  EXPECT_EQ(peers.BalancerFor(bob, t0), nullptr);
  EXPECT_EQ(peers.Counted().added, 1u);
}

// A reload of the balancer, or its next session: the client's new port takes over, and
// the old one is held until the balancer has ended that session.
TEST_F(ProxyPeersTest, NewPortOfAClientReplacesTheOld) {
  ASSERT_TRUE(peers.Learn(nginxA, alice, t0));
  ASSERT_TRUE(peers.Learn(nginxB, alice, t0 + 10s));
  ExpectPair(nginxB, alice, t0 + 11s);
  EXPECT_EQ(peers.Counted().moved, 1u);
  EXPECT_EQ(peers.Size(), 1u);
  EXPECT_EQ(peers.ClientOf(nginxA, t0 + 12s), nullptr);
  EXPECT_EQ(peers.Counted().strangers, 1u);
  // A header in the old port's session is the player's own writing.
  EXPECT_FALSE(peers.Learn(nginxA, bob, t0 + 13s));
  // Once the balancer has ended it, the port may come back for anyone.
  EXPECT_TRUE(peers.Learn(nginxA, bob, t0 + 13s + 35s));
  ExpectPair(nginxA, bob, t0 + 49s);
}

// A header inside a live session of another client is not the balancer's: no one gets
// the claimed address, and the port is dropped until its session ends.
TEST_F(ProxyPeersTest, HeaderInsideALiveSessionIsRefused) {
  ASSERT_TRUE(peers.Learn(nginxA, alice, t0));
  ASSERT_TRUE(peers.Learn(nginxB, bob, t0));
  EXPECT_FALSE(peers.Learn(nginxA, bob, t0 + 5s));
  EXPECT_EQ(peers.Counted().conflicts, 1u);
  EXPECT_EQ(peers.ClientOf(nginxA, t0 + 6s), nullptr);
  EXPECT_EQ(peers.BalancerFor(alice, t0 + 6s), nullptr);
  ExpectPair(nginxB, bob, t0 + 6s);  // the claimed client keeps its own port
  // Sent again, now from a port with no pair: still refused while the session lives.
  EXPECT_FALSE(peers.Learn(nginxA, E("10.0.0.1", 1), t0 + 7s));
  // Traffic on the held port keeps it held.
  EXPECT_EQ(peers.ClientOf(nginxA, t0 + 30s), nullptr);
  EXPECT_FALSE(peers.Learn(nginxA, alice, t0 + 60s));  // and so does a refused header
  EXPECT_FALSE(peers.Learn(nginxA, alice, t0 + 60s + 34s));
  EXPECT_TRUE(peers.Learn(nginxA, alice, t0 + 94s + 35s));
  ExpectPair(nginxA, alice, t0 + 130s);
}

// What the instance sends keeps the balancer's session alive, so it keeps the pair
// alive too: a client silent for longer than the expiry cannot then claim another
// address while results still flow to its port.
TEST_F(ProxyPeersTest, SendingKeepsThePairAlive) {
  struct Case {
    const char* what;
    bool sendAt30s;
    bool headerTaken;
  };
  for (const Case c : {Case{"results sent at 30 s: the session lives", true, false},
                       Case{"silent both ways: the session has ended", false, true}}) {
    SCOPED_TRACE(c.what);
    ProxyPeers p;
    ASSERT_TRUE(p.Learn(nginxA, alice, t0));
    if (c.sendAt30s) {
      ASSERT_NE(p.BalancerFor(alice, t0 + 30s), nullptr);
    }
    EXPECT_EQ(p.Learn(nginxA, bob, t0 + 40s), c.headerTaken);
    EXPECT_EQ(p.Counted().reused, c.headerTaken ? 1u : 0u);
  }
}

TEST_F(ProxyPeersTest, EndedPairLeadsNowhere) {
  ASSERT_TRUE(peers.Learn(nginxA, alice, t0));
  EXPECT_NE(peers.BalancerFor(alice, t0 + 34s), nullptr);
  EXPECT_EQ(peers.BalancerFor(alice, t0 + 34s + 35s), nullptr);
  // A bare datagram from an ended session's port: its new session's header was never seen.
  EXPECT_EQ(peers.ClientOf(nginxA, t0 + 34s + 35s), nullptr);
  EXPECT_EQ(peers.Size(), 0u);
}

// A bare datagram from a port never seen (a session that began before this instance
// did): that session's later "headers" are its player's.
TEST_F(ProxyPeersTest, BarePortIsHeld) {
  EXPECT_EQ(peers.ClientOf(nginxA, t0), nullptr);
  EXPECT_EQ(peers.Counted().strangers, 1u);
  EXPECT_FALSE(peers.Learn(nginxA, alice, t0 + 1s));
  EXPECT_TRUE(peers.Learn(nginxB, alice, t0 + 2s));
  EXPECT_TRUE(peers.Learn(nginxA, bob, t0 + 1s + 35s));
}

TEST_F(ProxyPeersTest, RefusesClientsItCannotAnswer) {
  EXPECT_FALSE(peers.Learn(nginxA, Endpoint(asio::ip::address_v6(), 0), t0));  // UNKNOWN
  EXPECT_FALSE(peers.Learn(nginxA, E("0.0.0.0", 5), t0));
  EXPECT_FALSE(peers.Learn(nginxA, E("1.2.3.4", 0), t0));
  EXPECT_EQ(peers.Counted().unnamed, 3u);
  EXPECT_EQ(peers.Entries(), 0u);
}

TEST_F(ProxyPeersTest, SweepForgetsWhatTheBalancerHasEnded) {
  ASSERT_TRUE(peers.Learn(nginxA, alice, t0));
  ASSERT_TRUE(peers.Learn(nginxB, bob, t0 + 20s));
  EXPECT_EQ(peers.ClientOf(E("127.0.0.1", 40003), t0 + 20s), nullptr);  // held
  // An idle time shorter than the expiry would forget a session the balancer still has.
  peers.Sweep(t0 + 30s, 1s);
  EXPECT_EQ(peers.Entries(), 3u);
  peers.Sweep(t0 + 40s, 35s);
  EXPECT_EQ(peers.Entries(), 2u);
  EXPECT_EQ(peers.BalancerFor(alice, t0 + 40s), nullptr);
  ExpectPair(nginxB, bob, t0 + 40s);
  peers.Sweep(t0 + 40s + 35s, 35s);
  EXPECT_EQ(peers.Entries(), 0u);
  EXPECT_EQ(peers.Size(), 0u);
}

TEST_F(ProxyPeersTest, FullTableRefusesNewPairsOnly) {
  ProxyPeerLimits limits;
  limits.capacity = 3;
  ProxyPeers p(limits);
  for (uint16_t i = 0; i < 3; ++i)
    ASSERT_TRUE(p.Learn(E("127.0.0.1", 41000 + i), E("10.0.0.1", 1000 + i), t0));
  EXPECT_FALSE(p.Learn(E("127.0.0.1", 41009), E("10.0.0.9", 9), t0));
  EXPECT_EQ(p.Counted().full, 1u);
  // A bare datagram from an unknown port is dropped, and takes no room.
  EXPECT_EQ(p.ClientOf(E("127.0.0.1", 41010), t0), nullptr);
  EXPECT_EQ(p.Entries(), 3u);
  // A known client's new port is not a new pair: still served when full.
  ASSERT_TRUE(p.Learn(E("127.0.0.1", 41020), E("10.0.0.1", 1000), t0 + 1s));
  EXPECT_EQ(p.Entries(), 3u);
  const Endpoint* via = p.BalancerFor(E("10.0.0.1", 1000), t0 + 1s);
  ASSERT_NE(via, nullptr);
  EXPECT_EQ(*via, E("127.0.0.1", 41020));
  // Room again once the ended pairs are swept.
  p.Sweep(t0 + 40s, 35s);
  EXPECT_TRUE(p.Learn(E("127.0.0.1", 41009), E("10.0.0.9", 9), t0 + 40s));
}

// --- Behind the real nginx -------------------------------------------------------

// A UDP socket on a loopback address and a free port.
class Socket {
 public:
  explicit Socket(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    local_ = Endpoint(asio::ip::make_address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  const Endpoint& Local() const { return local_; }
  void SendTo(const Endpoint& to, const std::string& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
  }
  // The next datagram and its sender, or false after `timeoutMs`.
  bool Receive(std::string& bytes, Endpoint& from, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return false;
    bytes.assign(buffer, static_cast<size_t>(n));
    from = Endpoint(asio::ip::make_address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port));
    return true;
  }

 private:
  int fd_ = -1;
  Endpoint local_;
};

// Two instances that do what wheel-server does with the pairs; the one that received
// a datagram answers "echo:" and the game's bytes through the pair.
struct Instances {
  Socket a{"127.0.0.1"}, b{"127.0.0.1"};
  ProxyPeers peers;

  // The next datagram at either instance, taken as wheel-server takes it: the player
  // it is from (none when dropped), its game bytes, and the balancer port.
  struct Arrival {
    std::string raw, game;
    Endpoint from;
    std::optional<Endpoint> client;
    Socket* at = nullptr;
  };
  bool Next(Arrival& out, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      for (Socket* s : {&a, &b}) {
        if (!s->Receive(out.raw, out.from, 10)) continue;
        out.at = s;
        const Clock::time_point now = Clock::now();
        ProxyHeader h;
        out.client.reset();
        out.game.clear();
        switch (ParseProxyHeader(reinterpret_cast<const uint8_t*>(out.raw.data()), out.raw.size(), h)) {
          case ProxyParse::kHeader:
            if (peers.Learn(out.from, h.client, now)) {
              out.client = h.client;
              out.game = out.raw.substr(h.length);
            }
            break;
          case ProxyParse::kNone:
            if (const Endpoint* known = peers.ClientOf(out.from, now)) {
              out.client = *known;
              out.game = out.raw;
            }
            break;
          case ProxyParse::kMalformed: break;
        }
        if (out.client) {
          const Endpoint* via = peers.BalancerFor(*out.client, now);
          if (via != nullptr) s->SendTo(*via, "echo:" + out.game);
        }
        return true;
      }
    }
    return false;
  }
};

std::string NginxConf() {
  return GYRELOT_NGINX_CONF;
}

TEST(ProxyBehindNginx, HeaderPairsReloadAndForgery) {
  if (!PrivateNginx::Available()) GTEST_SKIP() << "nginx or its stream module is not installed";
  TempDir dir;
  Instances instances;
  PrivateNginxOptions o;
  o.shippedConf = NginxConf();
  o.dir = dir.File("nginx");
  o.address = "127.0.0.1";
  o.upstreams = {Text(instances.a.Local()), Text(instances.b.Local())};
  PrivateNginx nginx(o);
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  ASSERT_NE(nginx.Port(), 0);
  const Endpoint front = E("127.0.0.1", nginx.Port());
  Socket player("127.0.0.77");
  const std::string expectedHeader = "PROXY TCP4 127.0.0.77 127.0.0.1 " +
                                     std::to_string(player.Local().port()) + " " +
                                     std::to_string(nginx.Port()) + "\r\n";
  Instances::Arrival got;
  std::string reply;
  Endpoint replyFrom;

  // The first datagram: the header in the same datagram, then the player's bytes.
  player.SendTo(front, "one");
  ASSERT_TRUE(instances.Next(got));
  EXPECT_EQ(got.raw, expectedHeader + "one");
  ASSERT_TRUE(got.client);
  EXPECT_EQ(*got.client, player.Local());
  ASSERT_TRUE(player.Receive(reply, replyFrom, 3000));
  EXPECT_EQ(reply, "echo:one");
  EXPECT_EQ(replyFrom, front);
  Socket* const home = got.at;
  const Endpoint firstPort = got.from;

  // The next comes bare from the same port and is the player's by the pair.
  player.SendTo(front, "two");
  ASSERT_TRUE(instances.Next(got));
  EXPECT_EQ(got.raw, "two");
  EXPECT_EQ(got.from, firstPort);
  ASSERT_TRUE(got.client);
  ASSERT_TRUE(player.Receive(reply, replyFrom, 3000));
  EXPECT_EQ(reply, "echo:two");

  // A reload: a new port and a new header, at the same instance.
  ASSERT_TRUE(nginx.Reload()) << nginx.Error();
  player.SendTo(front, "three");
  ASSERT_TRUE(instances.Next(got));
  EXPECT_EQ(got.raw, expectedHeader + "three");
  EXPECT_NE(got.from, firstPort);
  EXPECT_EQ(got.at, home);
  ASSERT_TRUE(got.client);
  EXPECT_EQ(instances.peers.Counted().moved, 1u);
  ASSERT_TRUE(player.Receive(reply, replyFrom, 3000));
  EXPECT_EQ(reply, "echo:three");

  // The player writes a header of another address into its session: nginx passes it
  // on bare, and the instance refuses it and stops hearing that port.
  player.SendTo(front, "PROXY TCP4 10.1.2.3 127.0.0.1 4444 " + std::to_string(nginx.Port()) + "\r\nfour");
  ASSERT_TRUE(instances.Next(got));
  EXPECT_FALSE(got.client);
  EXPECT_EQ(instances.peers.Counted().conflicts, 1u);
  // proxy_requests 5: the session took "three" and this one; three more are dropped,
  // then nginx opens a new session whose header brings the player back.
  for (const char* bare : {"five", "six", "seven"}) {
    player.SendTo(front, bare);
    ASSERT_TRUE(instances.Next(got));
    EXPECT_FALSE(got.client) << bare;
  }
  player.SendTo(front, "eight");
  ASSERT_TRUE(instances.Next(got));
  EXPECT_EQ(got.raw, expectedHeader + "eight");
  ASSERT_TRUE(got.client);
  EXPECT_EQ(*got.client, player.Local());
  ASSERT_TRUE(player.Receive(reply, replyFrom, 3000));
  EXPECT_EQ(reply, "echo:eight");

  const pid_t master = nginx.Pid();
  EXPECT_TRUE(nginx.Stop()) << nginx.Error();
  EXPECT_NE(::kill(master, 0), 0) << "nginx still runs";
}

TEST(ProxyBehindNginx, RefusesAShippedFileItCannotFollow) {
  TempDir dir;
  PrivateNginxOptions o;
  o.shippedConf = dir.Write("two-listens.conf", "stream { server { listen 1 udp; listen 2 udp; } }\n");
  o.dir = dir.File("nginx");
  o.upstreams = {"127.0.0.1:1"};
  std::string text, error;
  EXPECT_FALSE(PrivateNginx::Generate(o, 5, text, error));
  EXPECT_NE(error.find("listen"), std::string::npos) << error;
  o.shippedConf = NginxConf();
  o.set = {{"proxy_timeout", "3s"}, {"proxy_responses", "1"}};
  EXPECT_FALSE(PrivateNginx::Generate(o, 5, text, error)) << "the shipped file sets no proxy_responses";
  o.set = {{"proxy_timeout", "3s"}};
  ASSERT_TRUE(PrivateNginx::Generate(o, 5, text, error)) << error;
  EXPECT_NE(text.find("proxy_timeout 3s;"), std::string::npos);
  EXPECT_NE(text.find("listen 127.0.0.1:5 udp reuseport;"), std::string::npos);
  EXPECT_NE(text.find("server 127.0.0.1:1;"), std::string::npos);
  EXPECT_EQ(text.find("18011"), std::string::npos);
}

}  // namespace
