// Fuzz target of the game server's datagram handling (WheelGame::Handle): the input is
// a sequence of datagrams from four players' addresses over time. Each step is
//
//   control byte: bits 0-1 the sender, bit 2 "put the session id the server gave
//                 this request's user into bytes 8..11", bits 3-7 the time that
//                 passed (in 100 ms; 31 means 40 s, past the session timeout)
//   length byte, then that many bytes of datagram
//
// What goes back must be well-formed replies to the right peers; every accepted spin
// costs the stake, wins the prize of its sector and is stored before it is told; no
// balance leaves 0..2^31-1; every datagram is counted. The store is kept in memory
// (and fails for chosen users) and the random source is a fixed sequence.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "fuzz_check.h"
#include "prize_table.h"
#include "wheel_game.h"
#include "wire/uGyrelot_Struc.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("wheel_game", what);
}

// Users with ids from 9000 to 9009 cannot log in (the store fails), from 9010 to
// 9019 cannot spin; negative ids are players with a balance near the largest the wire
// holds.
class MemoryStore : public PlayerStore {
 public:
  std::optional<PlayerRecord> Find(int32_t userId) override {
    if (userId >= 9000 && userId < 9010) throw StoreError("memory: read refused");
    if (userId < 0 && players.count(userId) == 0) {
      const int32_t coins = INT32_MAX - static_cast<int32_t>(-(int64_t{userId} % 1000));
      players.emplace(userId, PlayerRecord{userId, "rich", coins});
    }
    const auto it = players.find(userId);
    if (it == players.end()) return std::nullopt;
    return it->second;
  }
  SpinOutcome Spin(const SpinRequest& spin) override {
    if (spin.userId >= 9010 && spin.userId < 9020) throw StoreError("memory: spin refused");
    const auto found = Find(spin.userId);
    SpinOutcome out = SettleSpin(found ? found->coins : spin.openingCoins, spin.stake, spin.prize);
    if (out.status != SpinOutcome::Status::kDone) return out;
    Check(out.coins >= 0, "a negative balance stored");
    players[spin.userId] = PlayerRecord{spin.userId, spin.name, out.coins};
    out.spinId = ++spins;
    return out;
  }
  bool Admitted(int32_t, const std::string&, int64_t) override { return true; }
  void SaveSessions(const std::vector<SavedSession>&) override {}
  std::vector<SavedSession> TakeSessions() override { return {}; }
  std::optional<int32_t> Coins(int32_t userId) const {
    const auto it = players.find(userId);
    if (it == players.end()) return std::nullopt;
    return it->second.coins;
  }
  std::map<int32_t, PlayerRecord> players;
  int64_t spins = 0;
};

class FixedRandom : public RandomSource {
 public:
  uint64_t Next64() override {
    // splitmix64: every run of the same input draws the same sectors.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_ = 0;
};

int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small stake and table keep spins cheap to reach; the largest prize is large, so
  // the balance limit comes into play for the rich users. Small buckets and caps, so
  // that they come into play too.
  static const PrizeTable table({0, 5, 10, 20, 50, 100, 200, 1000000}, {448, 260, 160, 80, 30, 15, 5, 2});
  GameSettings settings;
  settings.stake = 10;
  settings.initialCoins = 25;
  settings.maxSessions = 6;
  settings.maxSessionsPerAddress = 3;
  settings.newPlayersPerSecond = 2;
  settings.addresses.loginsPerSecond = 1;
  settings.addresses.refusalsPerSecond = 1;
  MemoryStore store;
  FixedRandom random;
  WheelGame game(settings, table, store, random, nullptr, [] { return int64_t{1765000000000}; });
  const Endpoint peers[4] = {Endpoint(asio::ip::make_address_v4("127.0.0.1"), 40001),
                             Endpoint(asio::ip::make_address_v4("127.0.0.1"), 40002),
                             Endpoint(asio::ip::make_address_v4("10.0.0.7"), 40001),
                             Endpoint(asio::ip::make_address_v4("10.0.0.8"), 5)};
  std::map<int32_t, int32_t> sessionOf;            // the last session id each user was given
  std::map<int32_t, int32_t> coinsOf;              // the coins each user's last login or spin told
  std::map<asio::ip::address, uint64_t> in, paid;  // bytes from an address; answers it paid for
  Clock::time_point now{};
  uint64_t sent = 0;

  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    const size_t len = std::min<size_t>(data[at + 1], size - at - 2);
    std::vector<uint8_t> datagram(data + at + 2, data + at + 2 + len);  // exact: reads past it are seen
    at += 2 + len;
    const Endpoint& from = peers[control & 3];
    const unsigned step = control >> 3;
    now += step == 31 ? std::chrono::milliseconds(40000) : std::chrono::milliseconds(100 * step);
    if ((control & 4) && datagram.size() >= 12) {
      const auto it = sessionOf.find(I32(&datagram[4]));
      if (it != sessionOf.end()) std::memcpy(&datagram[8], &it->second, 4);  // little-endian host
    }
    const int32_t request = wheel::RecogniseRequest(datagram.data(), datagram.size());
    const int32_t userId = datagram.size() >= 8 ? I32(&datagram[4]) : 0;
    const std::optional<int32_t> before = store.Coins(userId);
    in[from.address()] += datagram.size();

    const std::vector<Outgoing> out =
        game.Handle(datagram.empty() ? nullptr : datagram.data(), datagram.size(), from, now);
    ++sent;
    Check(game.Counters().received == sent, "a datagram not counted");

    if (request == 0 || request == wheel::WHEEL_HEARTBEAT || request == wheel::WHEEL_LOGOUT) {
      Check(out.empty(), "an answer to a datagram that gets none");
    } else if (request == wheel::WHEEL_LOGIN) {
      Check(out.size() <= 1, "a login answered more than once");
      if (!out.empty()) {
        wheel::TWheelLoginReply reply;
        Check(out[0].to == from, "a login answered to another peer");
        Check(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply),
              "a login reply that does not read");
        Check(reply.UserId == userId && reply.Stake == settings.stake,
              "a login reply for another user or stake");
        paid[from.address()] += out[0].bytes.size();
        if (reply.ResultCode == 0) {
          sessionOf[userId] = reply.SessionId;
          Check(reply.Coins == (before ? *before : settings.initialCoins) || userId < 0,
                "a login reply with other coins than stored");
          coinsOf[userId] = reply.Coins;
          Check(reply.OnlineCount >= 1 && static_cast<size_t>(reply.OnlineCount) <= game.OnlineCount() + 1,
                "a login reply with a wrong online count");
        } else {
          Check(reply.ResultCode == kStoreFailed || reply.ResultCode == kLiveElsewhere ||
                    reply.ResultCode == kServerFull,
                "a login refused for another reason than the store, the binding or a cap");
        }
      }
    } else if (request == wheel::WHEEL_START && !out.empty()) {
      wheel::TWheelStartReply reply;
      Check(out[0].to == from, "a start not answered first to its sender");
      Check(wheel::Decode(out[0].bytes.data(), out[0].bytes.size(), reply),
            "a start reply that does not read");
      Check(reply.Balance >= 0, "a negative balance told");
      if (reply.ResultCode == kAccepted) {
        Check(reply.Sector >= 1 && reply.Sector <= kSectors && reply.Prize == table.Prize(reply.Sector),
              "a spin with a prize not of its sector");
        const int64_t had = before ? *before : coinsOf[userId];
        Check(had - settings.stake + reply.Prize == reply.Balance,
              "a spin whose balance is not the old one less the stake plus the prize");
        Check(store.Coins(userId) == reply.Balance, "a spin told before it was stored");
        coinsOf[userId] = reply.Balance;
        Check(out.size() <= 1 + game.OnlineCount(), "a result sent to a session that is not online");
        bool own = false;
        for (size_t i = 1; i < out.size(); ++i) {
          wheel::TWheelResult result;
          Check(
              wheel::Decode(out[i].bytes.data(), out[i].bytes.size(), result) && result.Prize == reply.Prize,
              "a result broadcast that does not match the spin");
          own = own || (out[i].to == from && result.UserId == userId);
        }
        Check(own, "the spinner did not get its own result");
      } else {
        Check(out.size() == 1, "a refused spin broadcast");
        Check(reply.ResultCode <= kBalanceLimit, "a start refused with a login's reason");
        Check(store.Coins(userId) == before, "a refused spin changed the stored coins");
        if (reply.ResultCode == kNoSession) paid[from.address()] += out[0].bytes.size();
      }
    }
    // Answers to an endpoint that had not proved itself never outweigh what its address sent.
    Check(paid[from.address()] <= in[from.address()], "an address got more bytes than it sent");
    if (step == 31) game.Expire(now);
  }
  return 0;
}
