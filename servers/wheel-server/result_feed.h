// The results the other instances commit, as they commit them: a connection of its own
// that listens on the channel gyrelot_spin announces each spin on (pg_store.h), used
// from the server's event loop without blocking it.
//
// The loop waits for Socket() to be readable and calls Take(). When the connection is
// lost (Healthy() false; the socket is then closed by the feed), the loop calls
// Reconnect() now and then: it listens again and reads from the ledger the results
// committed while nobody listened, so none is lost. A result is delivered once, and
// never one of this instance's own spins (the instance sends those itself).
//
// The socket belongs to the feed and changes with each reconnect: an event loop that
// watches it must let go of it (asio: release(), not close()) before Take() or
// Reconnect() can close it, and watch the new one afterwards.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "pg_store.h"

class ResultFeed {
 public:
  // Connects and listens. Throws StoreError (the URI without its password and the cause).
  ResultFeed(const std::string& uri, std::string instance);
  ResultFeed(const ResultFeed&) = delete;
  ResultFeed& operator=(const ResultFeed&) = delete;

  // The connection's socket, -1 while it is down.
  int Socket() const;
  bool Healthy() const;
  // What has arrived, in commit order; never blocks, never throws. Finds a lost
  // connection (Healthy() is false afterwards).
  std::vector<SharedResult> Take();
  // A new connection, listening, and the results committed while the old one was away
  // (the last minute's, at most 1000), in the ledger's order, followed by anything that
  // arrived meanwhile. Throws StoreError when the database cannot be reached; the feed
  // stays down until a later call succeeds.
  std::vector<SharedResult> Reconnect();

  // Announcements that could not be read (skipped), since the start.
  uint64_t Malformed() const { return malformed_; }
  const std::string& Instance() const { return instance_; }

  // One announcement: "<spin_id> <user_id> <prize> <sector> <instance> <name in hex>",
  // e.g. "1042 5 20 3 wheel-a 4142". False for anything else.
  static bool Parse(const std::string& payload, SharedResult& out);

 private:
  void Listen();
  void Drain(std::vector<SharedResult>& out);
  void Deliver(SharedResult result, std::vector<SharedResult>& out);

  std::string uri_;
  std::string instance_;
  pg::Conn conn_;
  // The highest spin id heard of, and the highest the ledger had when the feed first
  // listened: the feed catches up from around the one, never below the other.
  int64_t highest_ = 0;
  int64_t start_ = 0;
  // The ids delivered or skipped lately, so that a result heard twice (announced, and
  // read again when catching up) goes out once.
  std::deque<int64_t> recentOrder_;
  std::unordered_set<int64_t> recent_;
  uint64_t malformed_ = 0;
};
