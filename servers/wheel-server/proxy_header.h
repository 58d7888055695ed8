// Behind the UDP balancer: the PROXY header that names a player's address, and the
// pairs of the balancer's ports and the players they stand for.
//
// The balancer sends each player's datagrams from a port of its own (one per client
// session) and prefixes the first datagram of each session, and only that one, with a
// PROXY header (version 1, text) in the same datagram:
//
//   PROXY TCP4 203.0.113.7 192.0.2.1 51234 18001\r\n<the game's datagram>
//   PROXY TCP6 2001:db8::7 2001:db8::1 51234 18001\r\n<the game's datagram>
//   PROXY UNKNOWN\r\n<the game's datagram>
//
// (source address, destination address, source port, destination port; the balancer
// writes TCP4/TCP6 for UDP too.) Later datagrams of the session come bare from the same
// port, so the server keeps the pair. The session ends after the balancer's
// proxy_timeout without a datagram either way; a reload of the balancer or a new
// session gives the player a new port, announced by a new header.
//
// Only the first datagram of a session is the balancer's word: the rest of every
// datagram is the player's, and a player can put "PROXY ..." there. A game datagram
// never begins with those bytes, so a header from a port whose session is still alive
// (traffic either way within the proxy_timeout) is not the balancer's, or is a port the
// balancer freed early (a restarted balancer). Such a claim is refused and the port is
// held: nothing from it counts until the balancer has ended that session. A bare
// datagram from a port with no pair is a session whose header this server never saw
// (it went to an instance before this one's restart): that port is held the same way,
// so a header written later into that session is refused too. The player is heard
// again at its next balancer session, which begins with the balancer's own header; the
// shipped configuration starts one every few datagrams (proxy_requests).
//
// What stays open: a player whose session outlived this instance's restart and whose
// first datagram after it is a forged header. Restarting an instance after a pause
// longer than the heartbeat closes it (each session meets the closed port and ends).
#pragma once

#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// As in wheel_game.h.
using Clock = std::chrono::steady_clock;
using Endpoint = asio::ip::udp::endpoint;

// The longest version 1 header, its line end included: "PROXY UNKNOWN", two full IPv6
// addresses and two 5-digit ports.
constexpr size_t kProxyHeaderMax = 107;

struct ProxyHeader {
  // The player's address and port; unspecified (address ::, port 0) for UNKNOWN, whose
  // datagrams the server cannot answer. An IPv4 address the balancer wrote as IPv6
  // (::ffff:a.b.c.d) is given as IPv4, so a player is one endpoint either way.
  Endpoint client;
  size_t length = 0;  // bytes of the header with its line end; the game's datagram follows
};

enum class ProxyParse {
  kNone,       // the datagram does not begin with "PROXY "
  kHeader,     // a well-formed header of `length` bytes
  kMalformed,  // begins with "PROXY " but is not a header: no line end within 107
               // bytes, an unknown protocol, a bad address or port, a field too many
};

// Reads at most min(len, kProxyHeaderMax) bytes of `data`. `out` is set only for kHeader.
ProxyParse ParseProxyHeader(const uint8_t* data, size_t len, ProxyHeader& out);

struct ProxyPeerLimits {
  // The balancer's proxy_timeout: it ends a client session after this long without a
  // datagram either way, and only then can it give the port to another player.
  Clock::duration balancerTimeout = std::chrono::seconds(30);
  // Added to it before a pair counts as ended: the balancer's timer may run late and a
  // datagram may wait in its queue.
  Clock::duration slack = std::chrono::seconds(5);
  // Entries (pairs and held ports) kept at most: a flood of new balancer sessions
  // cannot grow the table further.
  size_t capacity = 200000;
};

// The balancer's endpoints (the source an instance sees) paired with the players' own,
// and the ports held back (see above). A pair lives while datagrams pass either way:
// ClientOf and BalancerFor both count as traffic, as they do for the balancer's timer.
// Returned pointers are valid until the next call of a non-const member.
class ProxyPeers {
 public:
  explicit ProxyPeers(const ProxyPeerLimits& limits = {});

  // A header came from `balancer`: its datagrams are `client`'s from now on, and
  // answers to `client` go there. True when the pair holds, which includes:
  //   - a new balancer port for a known client: replaces its earlier one (a reload of
  //     the balancer, a new session);
  //   - a port whose pair has ended, for another client (the balancer reused it).
  // False, counted, when the datagram must be dropped:
  //   - `client` is unspecified or has port 0 (UNKNOWN: no one to answer);
  //   - the port is alive for another client, or held: the port is held from now on;
  //   - the table is full.
  bool Learn(const Endpoint& balancer, const Endpoint& client, Clock::time_point now);
  // Whose datagram came bare from `balancer`; null when no live pair has the port (a
  // port unknown or ended is then held).
  const Endpoint* ClientOf(const Endpoint& balancer, Clock::time_point now);
  // Where a datagram for `client` goes; null when no live pair has the client. The
  // datagram counts as traffic at `now` (the clock is read when not given).
  const Endpoint* BalancerFor(const Endpoint& client, Clock::time_point now = Clock::now());
  // Forgets pairs and held ports without traffic for `idle`, never less than Expiry():
  // a pair the balancer may still have must stay, or its next datagram would be a
  // stranger's.
  void Sweep(Clock::time_point now, Clock::duration idle);

  // Pairs with a client.
  size_t Size() const { return byClient_.size(); }
  // Pairs and held ports: what the capacity bounds.
  size_t Entries() const { return byBalancer_.size(); }
  // How long a pair lives without traffic: the balancer's timeout and the slack.
  Clock::duration Expiry() const { return limits_.balancerTimeout + limits_.slack; }

  struct Counters {
    uint64_t added = 0;      // pairs made
    uint64_t moved = 0;      // of those, a known client through a new port
    uint64_t reused = 0;     // of those, a port whose pair had ended, now another client's
    uint64_t unnamed = 0;    // headers refused: no client address (UNKNOWN)
    uint64_t conflicts = 0;  // headers refused: the port alive for another client, or held
    uint64_t strangers = 0;  // bare datagrams from a port with no live pair
    uint64_t full = 0;       // headers refused: the table was full
  };
  const Counters& Counted() const { return counters_; }

 private:
  struct Pair {
    Endpoint client;  // unspecified while the port is held
    Clock::time_point lastSeen;
    bool held = false;
  };
  using Pairs = std::unordered_map<Endpoint, Pair>;

  bool Alive(const Pair& p, Clock::time_point now) const { return now - p.lastSeen < Expiry(); }
  // Turns the entry into a held port, dropping its client's way back.
  void Hold(Pairs::iterator it, Clock::time_point lastSeen);
  Pairs::iterator Erase(Pairs::iterator it);

  ProxyPeerLimits limits_;
  Pairs byBalancer_;
  std::unordered_map<Endpoint, Endpoint> byClient_;  // client -> balancer endpoint
  Counters counters_;
};
