/*
 * Turns each received datagram into the datagrams to send back. Handle credits the sender's
 * address, drops malformed input by reason and passes logins to Login, starts to Start, and
 * heartbeats and logouts to Find. Find binds a session id to its IP address, proves or resumes the
 * session, or takes it up from the shared store through Adopt. Accepted starts wait in pending_
 * until SettleSpins commits them through store_.SpinMany, and only then do replies and result
 * broadcasts go out. Sessions enter and leave only through Add and End, which keep online_, the
 * per-address session counts and recentStarts_ in step.
 */
#include "wheel_game.h"

#include <algorithm>
#include <limits>

#include "log.h"
#include "wire/uGyrelot_Struc.h"

namespace {

// Copies a fixed-size encoded record into the byte vector that Outgoing carries.
template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& record) {
  return std::vector<uint8_t>(record.begin(), record.end());
}

// Text for the refusal log line; kAccepted and any value outside the enum fall through to "?".
const char* RefusalText(Refusal why) {
  switch (why) {
    case kNoSession: return "no such session from this address";
    case kTooFewCoins: return "too few coins";
    case kTooFast: return "too soon after the last spin";
    case kStoreFailed: return "the database failed";
    case kBalanceLimit: return "the balance is at its limit";
    case kLiveElsewhere: return "the player's session is live from another address";
    case kNotAdmitted: return "not admitted from this address";
    case kServerFull: return "the server is full";
    case kAccepted: break;
  }
  return "?";
}

std::string User(int32_t userId) {
  return "user " + std::to_string(userId);
}

// duration_cast truncates toward zero, so 1.9 ms of steady-clock time logs and saves as 1 ms.
long long Millis(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The default wall clock used when the constructor gets no WallClock; its values stamp the ledger,
// the shared store and saved sessions.
int64_t SystemMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every address comparison in this file (binding a session, same-address logins, adoption, saving)
// goes through AddressBook::Plain, so all of them compare the same form of an address.
asio::ip::address Ip(const Endpoint& e) {
  return AddressBook::Plain(e.address());
}

// What another player's copy of a result says in place of the spinner's id: the game
// only asks whether a result is its own, and ids are nobody else's business. Never the
// recipient's own id.
int32_t ShownId(int32_t spinner, int32_t recipient) {
  if (recipient == spinner) return spinner;
  // Worked cases: spinner 7 to recipient 7 gives 7, to recipient 3 gives 0, and to recipient 0
  // gives -1, because sending 0 would match that recipient's own id.
  return recipient == 0 ? -1 : 0;
}

}  // namespace

// The adopted and relayed counts appear only when one of them is non-zero; refused[0] (kAccepted)
// is never printed, and neither are coinsStaked and coinsPaid.
std::string GameCounters::Describe() const {
  std::string s = "received " + std::to_string(received) + ", logins " + std::to_string(logins) +
                  ", heartbeats " + std::to_string(heartbeats) + ", spins " + std::to_string(spins) +
                  ", results " + std::to_string(results) + ", logouts " + std::to_string(logouts) +
                  ", expired " + std::to_string(expired) + ", resumed " + std::to_string(resumed) +
                  ", forgotten " + std::to_string(forgotten) + ", restored " + std::to_string(restored);
  if (adopted != 0 || relayed != 0)
    s += ", adopted " + std::to_string(adopted) + ", relayed " + std::to_string(relayed);
  s += "; refused: no session " + std::to_string(refused[kNoSession]) + ", too few coins " +
       std::to_string(refused[kTooFewCoins]) + ", too fast " + std::to_string(refused[kTooFast]) +
       ", database " + std::to_string(refused[kStoreFailed]) + ", balance limit " +
       std::to_string(refused[kBalanceLimit]) + ", live elsewhere " +
       std::to_string(refused[kLiveElsewhere]) + ", not admitted " + std::to_string(refused[kNotAdmitted]) +
       ", full " + std::to_string(refused[kServerFull]);
  s += "; dropped: short " + std::to_string(dropShort) + ", oversized " + std::to_string(dropOversized) +
       ", bad size " + std::to_string(dropBadSize) + ", reply id " + std::to_string(dropReplyId) +
       ", unknown id " + std::to_string(dropUnknownId) + ", wrong session " +
       std::to_string(dropWrongSession) + ", login rate " + std::to_string(dropLoginRate) +
       ", refusal rate " + std::to_string(dropRefusalRate) + ", no credit " + std::to_string(dropNoCredit);
  return s;
}

// The new-player bucket refills at newPlayersPerSecond and holds ten seconds' worth, with at least
// 1. For example, 100/s holds 1000 and 0.05/s holds 1. A default-constructed time_point as its
// start makes it full from the first call.
WheelGame::WheelGame(const GameSettings& settings, const PrizeTable& table, PlayerStore& store,
                     RandomSource& random, LogSink log, WallClock wallMs)
    : settings_(settings),
      table_(table),
      store_(store),
      random_(random),
      log_(std::move(log), settings.logLinesPerKind, std::chrono::seconds(10)),
      wallMs_(wallMs ? std::move(wallMs) : WallClock(SystemMillis)),
      addresses_(settings.addresses),
      // Full from the first moment on, whatever the clock says then.
      newPlayers_(settings.newPlayersPerSecond, std::max(1.0, settings.newPlayersPerSecond * 10),
                  Clock::time_point{}) {}

void WheelGame::Log(const char* kind, const std::string& text, Clock::time_point now) {
  log_.Line(kind, text, now);
}

// The checks run from cheapest to costliest: the length, then recognition of the request, then the
// session lookup. Only a request that passes all three can touch the store.
std::vector<Outgoing> WheelGame::Handle(const uint8_t* data, size_t len, const Endpoint& from,
                                        Clock::time_point now) {
  ++counters_.received;
  AddressState& address = addresses_.Touch(from.address(), now);
  // Credit is added before any check, so even a dropped datagram earns its address the right to be
  // answered. Each datagram adds at most 65536 bytes, and the total stops at kCreditCap; a 20-byte
  // datagram adds 20.
  address.credit = static_cast<uint32_t>(
      std::min<uint64_t>(AddressBook::kCreditCap, uint64_t{address.credit} + std::min<size_t>(len, 65536)));
  // Fewer than 4 bytes cannot hold a message id.
  if (data == nullptr || len < 4) {
    ++counters_.dropShort;
    return {};
  }
  if (len > kLargestRecord) {
    ++counters_.dropOversized;
    return {};
  }
  // RecogniseRequest returns 0 for a wrong id or a wrong length. len is at least 4 here, so
  // PeekMsgId has an id to read when it sorts the drop into a counter.
  const int32_t id = wheel::RecogniseRequest(data, len);
  if (id == 0) {
    switch (*wheel::PeekMsgId(data, len)) {
      case wheel::WHEEL_LOGIN:
      case wheel::WHEEL_LOGOUT:
      case wheel::WHEEL_HEARTBEAT:
      case wheel::WHEEL_START: ++counters_.dropBadSize; break;
      case wheel::WHEEL_LOGIN_REPLY:
      case wheel::WHEEL_START_REPLY:
      case wheel::WHEEL_RESULT: ++counters_.dropReplyId; break;
      default: ++counters_.dropUnknownId; break;
    }
    return {};
  }
  // A login has its own record layout, so it is dispatched before the common TWheelRequest decode.
  if (id == wheel::WHEEL_LOGIN) return Login(data, len, from, address, now);

  wheel::TWheelRequest r;
  wheel::Decode(data, len, r);  // RecogniseRequest has checked the id and the length
  // Start looks the session up itself, so a start with a wrong session gets a kNoSession reply
  // instead of a silent drop.
  if (id == wheel::WHEEL_START) return Start(r.UserId, r.SessionId, from, address, now);

  // Only heartbeats and logouts get this far.
  Session* s = Find(r.UserId, r.SessionId, from, address, now);
  if (s == nullptr) {
    // The client sends five logouts in a row; all but the first land here.
    ++counters_.dropWrongSession;
    return {};
  }
  if (id == wheel::WHEEL_HEARTBEAT) {
    ++counters_.heartbeats;
  } else {
    ++counters_.logouts;
    // The log line is built first because End erases the session that s points to.
    const std::string line =
        "logout " + User(r.UserId) + " " + s->display + ", coins " + std::to_string(s->coins);
    End(sessions_.find(r.UserId));
    Log("logout", line + ", online " + std::to_string(online_), now);
    if (settings_.sharedSessions) {
      try {
        store_.EndSharedSession(r.UserId, r.SessionId);
      } catch (const StoreError& e) {
        // Another instance could take the session up until it expires there; the
        // player has left, so nobody sends its id again.
        Log("refusal", "logout " + User(r.UserId) + " not recorded in the shared store: " + e.what(), now);
      }
    }
  }
  return {};
}

// Each refusal is checked in a fixed order: the login bucket, a session live elsewhere, an
// overflowing address, admission and the stored record, the new-player bucket, then the
// per-address cap and the total cap.
std::vector<Outgoing> WheelGame::Login(const uint8_t* data, size_t len, const Endpoint& from,
                                       AddressState& address, Clock::time_point now) {
  // The bucket is charged before decoding, so a flood of logins costs no store work; a login past
  // it is dropped without an answer.
  if (!address.logins.Take(now)) {
    ++counters_.dropLoginRate;
    return {};
  }
  wheel::TWheelLoginRequest req;
  wheel::Decode(data, len, req);
  const int32_t userId = req.UserId;
  const std::string name = wheel::LoginName(req);
  const asio::ip::address ip = Ip(from);

  auto existing = sessions_.find(userId);
  // Only the IP address counts, so a restarted client on a new port still counts as the same
  // address.
  const bool sameAddress = existing != sessions_.end() && Ip(existing->second.peer) == ip;
  // A session from another address is replaced unless it is live; a dormant, unproven or timed-out
  // one gives way.
  if (existing != sessions_.end() && !sameAddress && Live(existing->second, now))
    return RefuseLogin(from, kLiveElsewhere, userId, address, now);
  if (addresses_.IsOverflow(address)) return RefuseLogin(from, kServerFull, userId, address, now);

  std::optional<PlayerRecord> record;
  try {
    // Admission is checked against wall-clock seconds, not the steady clock.
    if (settings_.admission && !store_.Admitted(userId, ip.to_string(), wallMs_() / 1000))
      return RefuseLogin(from, kNotAdmitted, userId, address, now);
    record = store_.Find(userId);
  } catch (const StoreError& e) {
    Log("refusal",
        "login " + User(userId) + " " + DisplayName(name) + " from " + DisplayEndpoint(from) +
            " refused: " + e.what(),
        now);
    return RefuseLogin(from, kStoreFailed, userId, address, now);
  }
  // Only ids with no stored row and no session here draw on the new-player bucket; returning
  // players never do.
  if (!record && existing == sessions_.end() && !newPlayers_.Take(now))
    return RefuseLogin(from, kServerFull, userId, address, now);
  // A login that replaces a session from the same address is not held to the address cap, since
  // End gives the replaced session's slot back.
  if (!sameAddress && address.sessions >= settings_.maxSessionsPerAddress)
    return RefuseLogin(from, kServerFull, userId, address, now);
  // The total cap applies only when a new map entry is needed; a replacement reuses the player's
  // slot.
  if (existing == sessions_.end() && sessions_.size() >= settings_.maxSessions)
    return RefuseLogin(from, kServerFull, userId, address, now);

  Session next;
  next.name = name;
  next.display = DisplayName(name);
  next.coins = record ? record->coins : settings_.initialCoins;
  next.peer = from;
  next.lastSeen = now;
  int32_t oldId = 0;
  const bool replaced = existing != sessions_.end();
  // End runs before the recentStarts_ lookup below: it moves the replaced session's lastStart into
  // recentStarts_, where the new session picks it up.
  if (replaced) {
    oldId = existing->second.sessionId;
    End(existing);
  }
  // A new login must not reset the spin interval, or logging in again would skip it.
  if (const auto recent = recentStarts_.find(userId); recent != recentStarts_.end()) {
    next.lastStart = recent->second;
    recentStarts_.erase(recent);
  }
  // Passing the old id makes sure the replaced session's id cannot match the new one.
  next.sessionId = NewSessionId(oldId);
  // These values are copied because next is moved into Add below.
  const int32_t sessionId = next.sessionId;
  const int32_t coins = next.coins;
  const std::string display = next.display;
  if (settings_.sharedSessions) {
    SharedSession shared;
    shared.userId = userId;
    shared.sessionId = sessionId;
    shared.name = name;
    shared.address = ip.to_string();
    // Steady time becomes wall time: with the wall clock at 1,000,000 ms and the last start 250 ms
    // ago, lastStartMs is 999,750.
    if (next.lastStart) shared.lastStartMs = wallMs_() - Millis(now - *next.lastStart);
    try {
      store_.ShareSession(shared);
    } catch (const StoreError& e) {
      // The session cannot move to another instance; refusing the login would leave
      // the player with nothing instead of with a session that does not move.
      Log("refusal", "login " + User(userId) + " not recorded in the shared store: " + e.what(), now);
    }
  }
  // The new session is unproven, so Add leaves online_ unchanged; that is why ShownOnline(1) adds
  // the player.
  Add(userId, std::move(next));
  ++counters_.logins;

  wheel::TWheelLoginReply reply;
  reply.UserId = userId;
  reply.Stake = settings_.stake;
  reply.SessionId = sessionId;
  reply.Coins = coins;
  // The new session proves its address with its first request; the player counts
  // itself from the start.
  reply.OnlineCount = ShownOnline(1);
  Log("login",
      "login " + User(userId) + " " + display + " from " + DisplayEndpoint(from) + ": coins " +
          std::to_string(coins) + ", online " + std::to_string(ShownOnline(1)) +
          (replaced ? ", earlier session replaced" : ""),
      now);
  std::vector<Outgoing> out;
  // The reply is paid from the address's credit. If the credit falls short, the reply is dropped
  // but the session stays, and Expire forgets it after sessionTimeout if no request ever proves
  // it.
  Answer(out, from, Bytes(wheel::Encode(reply)), address, false);
  return out;
}

std::vector<Outgoing> WheelGame::Start(int32_t userId, int32_t sessionId, const Endpoint& from,
                                       AddressState& address, Clock::time_point now) {
  Session* s = Find(userId, sessionId, from, address, now);
  if (s == nullptr) return RefuseStart(from, kNoSession, 0, userId, address, now);
  // With a 600 ms interval, a start 400 ms after the last spin is refused as kTooFast.
  if (s->lastStart && now - *s->lastStart < settings_.minStartInterval)
    return RefuseStart(from, kTooFast, s->coins, userId, address, now);
  // A spin of the session still waits for its commit: the interval counts from it.
  if (s->pendingSpins > 0 && settings_.minStartInterval.count() > 0)
    return RefuseStart(from, kTooFast, s->coins, userId, address, now);
  // Both lambdas read s->coins when they are called, so they see the refreshed balance below.
  const auto tooFew = [&] { return s->coins < settings_.stake; };
  const auto tooRich = [&] {
    // Counted in 64 bits: 2,147,483,000 coins minus a stake of 10 plus a top prize of 1000 gives
    // 2,147,483,990, which is more than INT32_MAX and is refused.
    return int64_t{s->coins} - settings_.stake + table_.MaxPrize() > std::numeric_limits<int32_t>::max();
  };
  if (tooFew() || tooRich()) {
    // The operator may have granted coins since: the stored balance decides.
    try {
      // The store is asked only when a check fails, so a normal spin costs no extra query here.
      if (const auto stored = store_.Find(userId)) s->coins = stored->coins;
    } catch (const StoreError&) {
      // The spin below would fail the same way; the refusal stands on what is known.
    }
    if (tooFew()) return RefuseStart(from, kTooFewCoins, s->coins, userId, address, now);
    if (tooRich()) return RefuseStart(from, kBalanceLimit, s->coins, userId, address, now);
  }

  SpinRequest spin;
  spin.userId = userId;
  spin.name = s->name;
  spin.openingCoins = s->coins;
  spin.stake = settings_.stake;
  // The sector and prize are drawn now, before the commit; SpinMany records them as drawn.
  spin.sector = table_.Draw(random_);
  spin.prize = table_.Prize(spin.sector);
  spin.address = DisplayEndpoint(from);
  spin.timeMs = wallMs_();
  // Paired with the decrement in SettleSpins; while it is above zero, a further start is refused
  // as too fast.
  ++s->pendingSpins;
  pending_.push_back(PendingSpin{std::move(spin), from, sessionId, now});
  // Inside a batch the reply comes later, from EndBatch.
  if (batching_) return {};
  return SettleSpins(now);
}

std::vector<Outgoing> WheelGame::EndBatch(Clock::time_point now) {
  // batching_ is cleared before settling, so starts handled after this point settle at once.
  batching_ = false;
  return SettleSpins(now);
}

std::vector<Outgoing> WheelGame::SettleSpins(Clock::time_point now) {
  std::vector<PendingSpin> group;
  // The swap empties pending_ at once, so each held spin is settled exactly once.
  group.swap(pending_);
  std::vector<Outgoing> out;
  if (group.empty()) return out;
  std::vector<SpinRequest> requests;
  requests.reserve(group.size());
  for (const PendingSpin& p : group) requests.push_back(p.spin);
  std::vector<SpinOutcome> outcomes;
  std::string failure;
  try {
    // Durable before anyone hears of it: a reply the player saw is never undone.
    outcomes = store_.SpinMany(requests);
  } catch (const StoreError& e) {
    // One failure refuses the whole group with kStoreFailed.
    failure = e.what();
  }
  // The estimate allows one reply plus one result per online session for each spin.
  out.reserve(group.size() * (1 + online_));
  const auto append = [&out](std::vector<Outgoing> more) {
    for (Outgoing& o : more) out.push_back(std::move(o));
  };
  for (size_t i = 0; i < group.size(); ++i) {
    const PendingSpin& p = group[i];
    const SpinRequest& spin = p.spin;
    const int32_t userId = spin.userId;
    // The session may have ended, or a new login replaced it, while the spin waited.
    const auto it = sessions_.find(userId);
    // The session must still carry the id the spin was taken with. If it does not, s is null, but
    // the outcome still goes to the endpoint that asked.
    Session* s = it != sessions_.end() && it->second.sessionId == p.sessionId ? &it->second : nullptr;
    if (s != nullptr && s->pendingSpins > 0) --s->pendingSpins;
    // PendingSpin keeps no AddressState reference, so the address is looked up again here.
    AddressState& address = addresses_.Touch(p.from.address(), now);
    if (!failure.empty()) {
      Log("refusal", std::string("spin of ") + User(userId) + " not saved: " + failure, now);
      append(RefuseStart(p.from, kStoreFailed, s != nullptr ? s->coins : spin.openingCoins, userId, address,
                         now));
      continue;
    }
    // Outcome i is read as the outcome of request i.
    const SpinOutcome& done = outcomes[i];
    // The committed balance is taken even when the store refused the spin.
    if (s != nullptr) s->coins = done.coins;
    // The store can refuse on the balance it holds, which may differ from the session's copy.
    if (done.status == SpinOutcome::Status::kTooFewCoins) {
      append(RefuseStart(p.from, kTooFewCoins, done.coins, userId, address, now));
      continue;
    }
    if (done.status == SpinOutcome::Status::kBalanceLimit) {
      append(RefuseStart(p.from, kBalanceLimit, done.coins, userId, address, now));
      continue;
    }
    // The interval counts from when the start arrived (p.at), not from the commit.
    if (s != nullptr) s->lastStart = p.at;
    ++counters_.spins;
    counters_.coinsStaked += static_cast<uint64_t>(spin.stake);
    counters_.coinsPaid += static_cast<uint64_t>(spin.prize);
    Log("spin",
        "spin " + User(userId) + " " + DisplayName(spin.name) + ": sector " + std::to_string(spin.sector) +
            ", prize " + std::to_string(spin.prize) + ", balance " + std::to_string(done.coins) +
            " (ledger " + std::to_string(done.spinId) + ")",
        now);
    wheel::TWheelStartReply reply;
    reply.Sector = spin.sector;
    reply.Prize = spin.prize;
    reply.Balance = done.coins;
    out.push_back(Outgoing{p.from, Bytes(wheel::Encode(reply))});
    // With skipSpinner false, the spinner gets its start reply and its own result copy.
    Broadcast(out, userId, spin.name, spin.prize, false, now);
  }
  return out;
}

// One encoding serves every ordinary recipient. The spinner and a recipient with id 0 each get
// their own encoding with the id from ShownId.
void WheelGame::Broadcast(std::vector<Outgoing>& out, int32_t spinner, const std::string& name, int32_t prize,
                          bool skipSpinner, Clock::time_point now) {
  // Every copy but the spinner's own says the same: encoded once, copied per recipient.
  const std::vector<uint8_t> others = Bytes(wheel::Encode(wheel::MakeResult(0, name, prize)));
  for (const auto& [id, other] : sessions_) {
    if (!Live(other, now) || (skipSpinner && id == spinner)) continue;
    if (id == spinner || id == 0) {
      out.push_back(
          Outgoing{other.peer, Bytes(wheel::Encode(wheel::MakeResult(ShownId(spinner, id), name, prize)))});
    } else {
      out.push_back(Outgoing{other.peer, others});
    }
    // Counts result datagrams, one per recipient.
    ++counters_.results;
  }
}

std::vector<Outgoing> WheelGame::Relay(const SharedResult& result, Clock::time_point now) {
  std::vector<Outgoing> out;
  out.reserve(online_);
  // Relayed results are counted as the growth of the results counter during this broadcast.
  const size_t before = counters_.results;
  // The spinner hears of its spin from the instance that took it, even when a copy of
  // its session is still here.
  Broadcast(out, result.userId, result.name, result.prize, true, now);
  counters_.relayed += counters_.results - before;
  return out;
}

int32_t WheelGame::ShownOnline(size_t extra) const {
  // Added in 64 bits and capped at INT32_MAX, so a large count from other instances cannot wrap
  // around.
  const int64_t all = static_cast<int64_t>(online_ + extra) + onlineElsewhere_;
  return static_cast<int32_t>(std::min<int64_t>(all, std::numeric_limits<int32_t>::max()));
}

bool WheelGame::Live(const Session& s, Clock::time_point now) const {
  // Live means proven, not dormant, and heard from within sessionTimeout. An expired session that
  // Expire has not yet made dormant is already not live.
  return s.proven && !s.dormant && now - s.lastSeen < settings_.sessionTimeout;
}

WheelGame::Session* WheelGame::Find(int32_t userId, int32_t sessionId, const Endpoint& from,
                                    AddressState& address, Clock::time_point now) {
  const auto it = sessions_.find(userId);
  // A client sends session id 0 before it has a session, so 0 never triggers a shared-store
  // lookup.
  if (it == sessions_.end() || it->second.sessionId != sessionId) {
    // Not a session of this instance; with other instances, perhaps one of theirs.
    return settings_.sharedSessions && sessionId != 0 ? Adopt(userId, sessionId, from, address, now)
                                                      : nullptr;
  }
  Session& s = it->second;
  // The id alone is not enough: from another address it is somebody else's guess.
  if (Ip(s.peer) != Ip(from)) return nullptr;
  const auto silent = now - s.lastSeen;
  // Past its keeping, a session ends here instead of waiting for the next Expire.
  if ((!s.proven && silent >= settings_.sessionTimeout) || (s.dormant && silent >= settings_.sessionKeep)) {
    ++counters_.forgotten;
    End(it);
    return nullptr;
  }
  // A dormant session comes back on a request from its address and counts as online again.
  if (s.dormant) {
    s.dormant = false;
    ++online_;
    ++counters_.resumed;
    Log("resume",
        "resumed " + User(userId) + " " + s.display + " from " + DisplayEndpoint(from) + " after " +
            std::to_string(Millis(silent)) + " ms, online " + std::to_string(online_),
        now);
  } else if (!s.proven) {
    // The first matching request proves that the peer received the login reply at this address.
    s.proven = true;
    ++online_;
    Log("proof",
        "proved " + User(userId) + " " + s.display + " at " + DisplayEndpoint(from) + ", online " +
            std::to_string(online_),
        now);
  }
  // The port is updated so replies follow the client if its router moves it.
  s.peer = from;
  s.lastSeen = now;
  return &s;
}

WheelGame::Session* WheelGame::Adopt(int32_t userId, int32_t sessionId, const Endpoint& from,
                                     AddressState& address, Clock::time_point now) {
  // Each look costs the store a query: an address pays for it as for a login, so that
  // made-up ids cannot turn datagrams into database work.
  if (!address.logins.Take(now)) return nullptr;
  std::optional<SharedSession> shared;
  std::optional<PlayerRecord> record;
  try {
    shared = store_.FindSharedSession(userId, sessionId);
    // No shared session with this id means no adoption.
    if (!shared) return nullptr;
    asio::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(shared->address, ec);
    // The same proof as for a session of this instance: the id, from its address.
    if (ec || ip != Ip(from)) return nullptr;
    record = store_.Find(userId);
  } catch (const StoreError& e) {
    Log("refusal", "session of " + User(userId) + " not taken up from the shared store: " + e.what(), now);
    return nullptr;
  }
  auto existing = sessions_.find(userId);
  // Caps apply only when no local copy exists; replacing a copy takes no new slot.
  if (existing == sessions_.end() &&
      (sessions_.size() >= settings_.maxSessions || address.sessions >= settings_.maxSessionsPerAddress ||
       addresses_.IsOverflow(address)))
    return nullptr;
  Session s;
  s.sessionId = sessionId;
  s.name = shared->name;
  s.display = DisplayName(shared->name);
  s.coins = record ? record->coins : settings_.initialCoins;
  s.peer = from;
  s.proven = true;
  s.lastSeen = now;
  // 0 means no recorded start. A wall stamp later than the local clock is clamped to now instead
  // of the future.
  if (shared->lastStartMs > 0)
    s.lastStart = now - std::chrono::milliseconds(std::max<int64_t>(0, wallMs_() - shared->lastStartMs));
  // This instance's copy is older: the store holds the player's latest login.
  if (existing != sessions_.end()) End(existing);
  if (const auto recent = recentStarts_.find(userId); recent != recentStarts_.end()) {
    // The later of the shared store's start and the local record wins, so neither path skips the
    // interval.
    if (!s.lastStart || *s.lastStart < recent->second) s.lastStart = recent->second;
    recentStarts_.erase(recent);
  }
  const std::string display = s.display;
  const int32_t coins = s.coins;
  Add(userId, std::move(s));
  ++counters_.adopted;
  Log("resume",
      "took up " + User(userId) + " " + display + " from " + DisplayEndpoint(from) +
          " from the shared store: coins " + std::to_string(coins) + ", online " + std::to_string(online_),
      now);
  // s was moved into the map, so the pointer comes from a fresh lookup.
  return &sessions_.find(userId)->second;
}

// Adds to online_ only for a proven, non-dormant session, mirroring End.
void WheelGame::Add(int32_t userId, Session session) {
  if (session.proven && !session.dormant) ++online_;
  ++addresses_.Touch(session.peer.address(), session.lastSeen).sessions;
  // Callers end any earlier session first, and RestoreSessions skips ids already present, so the
  // counts stay consistent.
  sessions_[userId] = std::move(session);
}

void WheelGame::End(Sessions::iterator it) {
  Session& s = it->second;
  if (s.proven && !s.dormant) --online_;
  // Guarded at zero, so a missing or already-swept address record leaves the counts alone.
  if (AddressState* a = addresses_.Find(s.peer.address()); a != nullptr && a->sessions > 0) --a->sessions;
  // The last spin outlives the session so that a quick new login still owes its interval.
  if (s.lastStart) recentStarts_[it->first] = *s.lastStart;
  sessions_.erase(it);
}

size_t WheelGame::Expire(Clock::time_point now) {
  size_t expired = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // next is taken first because End erases it.
    const auto next = std::next(it);
    Session& s = it->second;
    const auto silent = now - s.lastSeen;
    // An unproven session is forgotten outright; it was never online.
    if (!s.proven && silent >= settings_.sessionTimeout) {
      ++counters_.forgotten;
      Log("expiry",
          "forgotten " + User(it->first) + " " + s.display + ": it never proved its address " +
              DisplayEndpoint(s.peer),
          now);
      End(it);
    } else if (s.dormant && silent >= settings_.sessionKeep) {
      ++counters_.forgotten;
      Log("expiry",
          "forgotten " + User(it->first) + " " + s.display + ": silent for " +
              std::to_string(Millis(silent)) + " ms",
          now);
      End(it);
    } else if (s.proven && !s.dormant && silent >= settings_.sessionTimeout) {
      s.dormant = true;
      --online_;
      ++counters_.expired;
      ++expired;
      Log("expiry",
          "expired " + User(it->first) + " " + s.display + ": no request for " +
              std::to_string(Millis(settings_.sessionTimeout)) + " ms, coins " + std::to_string(s.coins) +
              ", online " + std::to_string(online_) + " (kept for resuming)",
          now);
    }
    it = next;
  }
  for (auto it = recentStarts_.begin(); it != recentStarts_.end();) {
    // A recent start is dropped once its interval has passed, since it can no longer refuse
    // anything.
    it = now - it->second >= settings_.minStartInterval ? recentStarts_.erase(it) : std::next(it);
  }
  // Addresses idle for 60 s are swept.
  addresses_.Sweep(now, std::chrono::seconds(60));
  log_.Flush(now);
  return expired;
}

int32_t WheelGame::NewSessionId(int32_t old) {
  for (;;) {
    // The low 32 bits of a 64-bit draw, retried on 0 or the old id.
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(random_.Next64()));
    // 0 is what a client sends before it has a session; the old id must stop working.
    if (id != 0 && id != old) return id;
  }
}

bool WheelGame::RefusalGoesOut(const char* what, const Endpoint& to, Refusal why, int32_t userId,
                               AddressState& address, Clock::time_point now) {
  // Counted even when the bucket drops the answer.
  ++counters_.refused[why];
  if (!address.refusals.Take(now)) {
    ++counters_.dropRefusalRate;
    return false;
  }
  Log("refusal",
      std::string("refused ") + what + " " + User(userId) + " from " + DisplayEndpoint(to) + ": " +
          RefusalText(why),
      now);
  return true;
}

std::vector<Outgoing> WheelGame::RefuseLogin(const Endpoint& to, Refusal why, int32_t userId,
                                             AddressState& address, Clock::time_point now) {
  if (!RefusalGoesOut("login", to, why, userId, address, now)) return {};
  wheel::TWheelLoginReply reply;
  reply.UserId = userId;
  reply.Stake = settings_.stake;
  // A refused login adds no extra to the count, and its session id stays at its default.
  reply.OnlineCount = ShownOnline(0);
  reply.ResultCode = why;
  std::vector<Outgoing> out;
  Answer(out, to, Bytes(wheel::Encode(reply)), address, false);
  return out;
}

std::vector<Outgoing> WheelGame::RefuseStart(const Endpoint& to, Refusal why, int32_t balance, int32_t userId,
                                             AddressState& address, Clock::time_point now) {
  if (!RefusalGoesOut("start", to, why, userId, address, now)) return {};
  wheel::TWheelStartReply reply;
  reply.Balance = balance;
  reply.ResultCode = why;
  std::vector<Outgoing> out;
  // Every refusal but "no session" answers a session that has just proved its address.
  Answer(out, to, Bytes(wheel::Encode(reply)), address, why != kNoSession);
  return out;
}

// A proven endpoint is answered freely. For example, a credit of 30 pays for a 20-byte reply and
// leaves 10, and a second 20-byte reply is then dropped.
void WheelGame::Answer(std::vector<Outgoing>& out, const Endpoint& to, std::vector<uint8_t> bytes,
                       AddressState& address, bool proven) {
  if (!proven) {
    if (address.credit < bytes.size()) {
      ++counters_.dropNoCredit;
      return;
    }
    address.credit -= static_cast<uint32_t>(bytes.size());
  }
  out.push_back(Outgoing{to, std::move(bytes)});
}

// Steady times become wall-clock ms so they survive a restart. Dormancy is not saved, since
// RestoreSessions derives it from the age.
std::vector<SavedSession> WheelGame::SaveSessions(Clock::time_point now) const {
  const int64_t wall = wallMs_();
  std::vector<SavedSession> out;
  out.reserve(sessions_.size());
  for (const auto& [userId, s] : sessions_) {
    SavedSession saved;
    saved.userId = userId;
    saved.sessionId = s.sessionId;
    saved.name = s.name;
    saved.address = Ip(s.peer).to_string();
    saved.port = s.peer.port();
    saved.proven = s.proven;
    saved.lastSeenMs = wall - Millis(now - s.lastSeen);
    if (s.lastStart) saved.lastStartMs = wall - Millis(now - *s.lastStart);
    saved.coins = s.coins;
    out.push_back(std::move(saved));
  }
  // Players who logged out a moment ago still owe their interval; a restart would
  // forget it, which costs at most one early spin each.
  return out;
}

// Each entry is skipped for an unusable address, a zero id, an id already held, or an age past
// sessionKeep (or past sessionTimeout when unproven). The loop stops at maxSessions, since nothing
// further could fit.
size_t WheelGame::RestoreSessions(const std::vector<SavedSession>& saved, Clock::time_point now) {
  const int64_t wall = wallMs_();
  size_t restored = 0;
  for (const SavedSession& r : saved) {
    asio::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(r.address, ec);
    if (ec || r.sessionId == 0 || sessions_.count(r.userId) != 0) continue;
    // Clamped at 0, so a stamp from the future restores as just seen.
    const std::chrono::milliseconds age(std::max<int64_t>(0, wall - r.lastSeenMs));
    if (age >= settings_.sessionKeep || (!r.proven && age >= settings_.sessionTimeout)) continue;
    if (sessions_.size() >= settings_.maxSessions) break;
    AddressState& address = addresses_.Touch(ip, now);
    if (addresses_.IsOverflow(address)) continue;
    Session s;
    s.sessionId = r.sessionId;
    s.name = r.name;
    s.display = DisplayName(r.name);
    s.coins = r.coins;
    s.peer = Endpoint(ip, r.port);
    s.proven = r.proven;
    // With an age of 40 s and a 35 s timeout, a proven session comes back dormant, last seen 40 s
    // before now.
    s.lastSeen = now - age;
    s.dormant = r.proven && age >= settings_.sessionTimeout;
    if (r.lastStartMs)
      s.lastStart = now - std::chrono::milliseconds(std::max<int64_t>(0, wall - *r.lastStartMs));
    Add(r.userId, std::move(s));
    ++restored;
  }
  counters_.restored += restored;
  return restored;
}
