// Fuzz target of what the balancer's port sends a game instance: one datagram goes
// in. The header reader never reads past the datagram or past the longest header, a
// header it takes ends in its line end within the datagram, and the player it names
// is a real endpoint; the pairs of balancer ports and players, fed the datagram as
// headers and bare datagrams from a few ports, stay consistent in both directions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "proxy_header.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("proxy_header", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy: the sanitizer sees any read past the end.
  std::vector<uint8_t> exact(data, data + size);
  ProxyHeader header;
  const ProxyParse parse = ParseProxyHeader(exact.data(), exact.size(), header);
  const bool startsProxy = size >= 6 && std::memcmp(data, "PROXY ", 6) == 0;
  Check((parse == ProxyParse::kNone) == !startsProxy, "kNone for a datagram that starts with PROXY, or not");
  if (parse == ProxyParse::kHeader) {
    Check(header.length >= 8 && header.length <= kProxyHeaderMax && header.length <= size,
          "a header longer than the datagram or than the longest header");
    Check(data[header.length - 2] == '\r' && data[header.length - 1] == '\n',
          "a header without its line end");
  }

  // Every byte chooses a balancer port and whether a header or a bare datagram comes
  // from it; the parsed player (or a made-up one) stands for the header's.
  ProxyPeers peers(ProxyPeerLimits{std::chrono::seconds(3), std::chrono::seconds(1), 8});
  Clock::time_point now{};
  const Endpoint named = parse == ProxyParse::kHeader && header.client.port() != 0
                             ? header.client
                             : Endpoint(asio::ip::make_address("203.0.113.7"), 4000);
  for (size_t i = 0; i < size && i < 256; ++i) {
    const uint8_t b = data[i];
    const Endpoint balancer(asio::ip::address_v4::loopback(), static_cast<uint16_t>(40000 + (b & 7)));
    const Endpoint client(named.address(), static_cast<uint16_t>(named.port() + ((b >> 3) & 3)));
    now += std::chrono::milliseconds((b >> 5) * 700);
    if (b & 0x80) {
      if (peers.Learn(balancer, client, now)) {
        const Endpoint* back = peers.BalancerFor(client, now);
        Check(back != nullptr && *back == balancer, "a pair just learnt does not lead back to its port");
        const Endpoint* who = peers.ClientOf(balancer, now);
        Check(who != nullptr && *who == client, "a pair just learnt does not name its player");
      }
    } else if (const Endpoint* who = peers.ClientOf(balancer, now)) {
      const Endpoint copy = *who;
      const Endpoint* back = peers.BalancerFor(copy, now);
      Check(back != nullptr && *back == balancer, "a player's way back is not the port it came from");
    }
    if ((b & 0x1f) == 0x1f) peers.Sweep(now, std::chrono::seconds(1));
    Check(peers.Entries() <= 8, "more entries than the table's capacity");
    Check(peers.Size() <= peers.Entries(), "more players than entries");
  }
  return 0;
}
