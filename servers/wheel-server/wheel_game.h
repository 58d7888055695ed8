// The wheel game's rules: what a request does and what goes back to whom. No socket
// and no clock of its own: each call gets the datagram, its sender and the time, and
// returns the datagrams to send, so tests drive it directly.
//
//   login      -> login reply to the sender: a new session (replacing the player's
//                 earlier one, unless that one is live from another IP address)
//   heartbeat  -> nothing; the session lives on
//   start      -> start reply to the sender; when accepted, a result to every session
//                 that is live
//   logout     -> nothing; the session ends
//   other      -> nothing; counted by reason
//
// The protocol carries no secret but the session id that a login reply hands out, so
// that is what the rules rest on:
//   - A session is bound to the IP address it logged in from. A request carrying its
//     id counts only from that address (the port may change: a router may move it),
//     and the first such request proves the address: the peer received the login
//     reply there. Results go only to sessions that have proved their address and were
//     heard from within the session time-out ("live" sessions).
//   - A login for a player whose session is live from another address is refused; from
//     the same address (a restarted game has a new port) it replaces the session.
//   - An answer to an endpoint that has not proved itself is paid for with the bytes
//     its address sent (AddressBook's credit), so a forged source address never gets
//     more than was sent in its name.
//   - Logins and refusals are counted per address in token buckets; new players and
//     sessions are capped. A datagram past a bucket is dropped without a word.
//   - A live session silent for the time-out stops being live (no results, not counted
//     online) but is kept: a request with its id from its address brings it back, for
//     `sessionKeep`. A session that never proved its address is simply forgotten.
//
// Several instances of the game may share one store (settings.sharedSessions): each
// login is recorded there, so that an instance that receives a request for a session
// it does not hold (the balancer moved the player after a failover) takes it up from
// the store on the same terms as its own (the id, from the address it logged in from)
// instead of asking for a new login; the results of the other instances' spins reach
// this one's players through Relay; the online count adds the other instances'.
#pragma once

#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "address_book.h"
#include "log_limiter.h"
#include "player_store.h"
#include "prize_table.h"
#include "random_source.h"

using Clock = std::chrono::steady_clock;
using Endpoint = asio::ip::udp::endpoint;

// ResultCode of TWheelStartReply and TWheelLoginReply. The game shows "登陆失败" for
// any login refusal and "失败，可能您的余额不足！" for any start refusal.
enum Refusal : uint8_t {
  kAccepted = 0,
  kNoSession = 1,      // start: unknown user, wrong or expired session id, or another address
  kTooFewCoins = 2,    // start: coins below the stake
  kTooFast = 3,        // start: sooner than the minimum interval after the player's last spin
  kStoreFailed = 4,    // start or login: the database failed; nothing was spent
  kBalanceLimit = 5,   // start: the biggest prize would take the balance past what the wire holds
  kLiveElsewhere = 6,  // login: the player's session is live from another IP address
  kNotAdmitted = 7,    // login: admission is on and the lobby has not admitted the player here
  kServerFull = 8,     // login: a cap (sessions of the address, sessions in all, new players)
};
constexpr int kRefusalCodes = 9;

struct GameSettings {
  int32_t initialCoins = 1000;
  int32_t stake = 10;
  std::chrono::milliseconds sessionTimeout{35000};
  std::chrono::milliseconds minStartInterval{600};
  // How long a session that went silent can be taken up again by a request.
  std::chrono::milliseconds sessionKeep{std::chrono::hours(24)};
  size_t maxSessions = 100000;
  // An internet café's players share one address: a full café must fit.
  size_t maxSessionsPerAddress = 1000;
  double newPlayersPerSecond = 100;  // logins of ids with no row and no session
  AddressLimits addresses;
  // Logins only for ids the lobby admitted (the admissions table).
  bool admission = false;
  // Lines of one kind (login, spin, refusal, ...) per 10 s; 0: no limit.
  size_t logLinesPerKind = 200;
  // Other instances share the store: sessions are recorded there and taken up from it.
  bool sharedSessions = false;
};

struct Outgoing {
  Endpoint to;
  std::vector<uint8_t> bytes;
};

struct GameCounters {
  uint64_t received = 0;
  uint64_t logins = 0;
  uint64_t heartbeats = 0;
  uint64_t spins = 0;
  uint64_t logouts = 0;
  uint64_t expired = 0;    // live sessions that went silent (kept for resuming)
  uint64_t resumed = 0;    // silent sessions taken up again by a request
  uint64_t forgotten = 0;  // sessions that ended without a logout: never proved, or silent too long
  uint64_t restored = 0;   // sessions taken back from the database at the start
  uint64_t adopted = 0;    // sessions of another instance taken up from the shared store
  uint64_t relayed = 0;    // results of other instances' spins sent to this one's players
  uint64_t refused[kRefusalCodes] = {};  // logins and starts, by Refusal (index 0 unused)
  uint64_t results = 0;                  // result datagrams sent
  uint64_t coinsStaked = 0;              // by the spins counted
  uint64_t coinsPaid = 0;                // in their prizes
  // Dropped without an answer:
  uint64_t dropShort = 0;         // under 4 bytes: no message id
  uint64_t dropOversized = 0;     // longer than any record
  uint64_t dropBadSize = 0;       // a request id with the wrong length
  uint64_t dropReplyId = 0;       // an id the server sends, not receives
  uint64_t dropUnknownId = 0;     // an id of no message
  uint64_t dropWrongSession = 0;  // heartbeat or logout not of a session of that address
  uint64_t dropLoginRate = 0;     // a login past its address's bucket
  uint64_t dropRefusalRate = 0;   // a refusal past its address's bucket: not answered
  uint64_t dropNoCredit = 0;      // an answer the address's credit did not cover: not sent

  // One line for the log: "received 12, logins 2, ...".
  std::string Describe() const;
};

class WheelGame {
 public:
  using LogSink = std::function<void(const std::string&)>;
  using WallClock = std::function<int64_t()>;  // milliseconds since 1970

  // `store`, `table` and `random` must outlive the game. `log` gets one line per
  // login, spin, refusal, logout and expiry, at most settings.logLinesPerKind of a
  // kind in 10 s. `wallMs` stamps the ledger (the system clock when not given).
  WheelGame(const GameSettings& settings, const PrizeTable& table, PlayerStore& store, RandomSource& random,
            LogSink log, WallClock wallMs = {});

  // One received datagram; what to send in answer, in order.
  std::vector<Outgoing> Handle(const uint8_t* data, size_t len, const Endpoint& from, Clock::time_point now);

  // The timer's work: live sessions silent for the time-out stop being live, those
  // silent past sessionKeep (or never proved) are forgotten, idle addresses too, and
  // the log's windows are closed. Returns how many sessions stopped being live.
  size_t Expire(Clock::time_point now);

  // The sessions for a clean stop, and taking them back at the next start (a session
  // whose address or id is unusable is left out).
  std::vector<SavedSession> SaveSessions(Clock::time_point now) const;
  size_t RestoreSessions(const std::vector<SavedSession>& saved, Clock::time_point now);
  // Writes out the log lines held back ("N more ... left out").
  void FlushLog(Clock::time_point now) { log_.Flush(now, true); }

  // Spins that arrive together share one commit (one wait for the disk): between
  // BeginBatch and EndBatch an accepted start is held, and its reply and results come
  // from EndBatch, once the whole group is durable. Outside a batch, Handle settles a
  // start at once.
  void BeginBatch() { batching_ = true; }
  std::vector<Outgoing> EndBatch(Clock::time_point now);

  // Another instance's spin: its result for every live session here but the spinner's.
  std::vector<Outgoing> Relay(const SharedResult& result, Clock::time_point now);
  // The players online at the other instances, added to the count a login reply shows.
  void SetOnlineElsewhere(int64_t count) { onlineElsewhere_ = count < 0 ? 0 : count; }

  // Sessions that have proved their address and are live.
  size_t OnlineCount() const { return online_; }
  size_t SessionCount() const { return sessions_.size(); }
  const GameCounters& Counters() const { return counters_; }
  uint64_t SuppressedLogLines() const { return log_.Suppressed(); }
  const AddressBook& Addresses() const { return addresses_; }

  // Longer than any record: longer datagrams are dropped as oversized.
  static constexpr size_t kLargestRecord = 32;

 private:
  struct Session {
    int32_t sessionId = 0;
    std::string name;     // GBK bytes, for the result broadcasts and the ledger
    std::string display;  // the name as the log shows it
    int32_t coins = 0;    // as last stored (a grant may have changed the stored value)
    Endpoint peer;
    bool proven = false;   // a request with the session id came from its address
    bool dormant = false;  // silent past the time-out, kept for resuming
    int pendingSpins = 0;  // accepted starts waiting for their group's commit
    Clock::time_point lastSeen;
    std::optional<Clock::time_point> lastStart;
  };
  using Sessions = std::unordered_map<int32_t, Session>;

  std::vector<Outgoing> Login(const uint8_t* data, size_t len, const Endpoint& from, AddressState& address,
                              Clock::time_point now);
  std::vector<Outgoing> Start(int32_t userId, int32_t sessionId, const Endpoint& from, AddressState& address,
                              Clock::time_point now);
  // The session that `userId` and `sessionId` name, if the request comes from its
  // address: proved, taken up again when silent, its port and time updated. Null
  // otherwise; a session found past its keeping ends here. With a shared store, a
  // session this instance does not hold is looked for there (Adopt).
  Session* Find(int32_t userId, int32_t sessionId, const Endpoint& from, AddressState& address,
                Clock::time_point now);
  Session* Adopt(int32_t userId, int32_t sessionId, const Endpoint& from, AddressState& address,
                 Clock::time_point now);
  // The online count a login reply shows: this instance's (plus `extra`) and the others'.
  int32_t ShownOnline(size_t extra) const;
  bool Live(const Session& s, Clock::time_point now) const;
  // Commits the held spins together and returns their replies and results, in order.
  std::vector<Outgoing> SettleSpins(Clock::time_point now);
  // Appends the spin's result for every live session (but the spinner's, when asked).
  void Broadcast(std::vector<Outgoing>& out, int32_t spinner, const std::string& name, int32_t prize,
                 bool skipSpinner, Clock::time_point now);
  void Add(int32_t userId, Session session);
  void End(Sessions::iterator it);
  int32_t NewSessionId(int32_t old);
  // Counts a refusal and takes it from the address's bucket; logs it and returns true
  // when it is to be answered.
  bool RefusalGoesOut(const char* what, const Endpoint& to, Refusal why, int32_t userId,
                      AddressState& address, Clock::time_point now);
  std::vector<Outgoing> RefuseLogin(const Endpoint& to, Refusal why, int32_t userId, AddressState& address,
                                    Clock::time_point now);
  std::vector<Outgoing> RefuseStart(const Endpoint& to, Refusal why, int32_t balance, int32_t userId,
                                    AddressState& address, Clock::time_point now);
  // Appends the datagram unless it goes to an endpoint that has not proved itself and
  // its address's credit does not cover it.
  void Answer(std::vector<Outgoing>& out, const Endpoint& to, std::vector<uint8_t> bytes,
              AddressState& address, bool proven);
  void Log(const char* kind, const std::string& text, Clock::time_point now);

  GameSettings settings_;
  const PrizeTable& table_;
  PlayerStore& store_;
  RandomSource& random_;
  LogLimiter log_;
  WallClock wallMs_;
  AddressBook addresses_;
  TokenBucket newPlayers_;
  Sessions sessions_;  // by UserId: one session per player
  size_t online_ = 0;
  // Accepted starts waiting for their commit (see BeginBatch).
  struct PendingSpin {
    SpinRequest spin;
    Endpoint from;
    int32_t sessionId = 0;
    Clock::time_point at;
  };
  std::vector<PendingSpin> pending_;
  bool batching_ = false;
  int64_t onlineElsewhere_ = 0;
  // The last spin of players whose session has ended, while it still counts against
  // the interval: logging out and in again must not skip it.
  std::unordered_map<int32_t, Clock::time_point> recentStarts_;
  GameCounters counters_;
};
