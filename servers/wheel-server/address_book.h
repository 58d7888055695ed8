// What the server keeps per IP address of its peers: the buckets that bound logins and
// refusals, how many sessions the address holds, and its byte credit.
//
// The credit is how the server never amplifies: a datagram from an address adds its
// bytes, an answer to an endpoint that has not proved itself takes its bytes, and an
// answer the credit does not cover is not sent. A forged source address therefore gets
// back at most what was sent in its name. Endpoints of sessions that have proved their
// address (a request carrying the session id came from them) need no credit.
#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "token_bucket.h"

struct AddressLimits {
  double loginsPerSecond = 20;
  double refusalsPerSecond = 20;
  // Buckets hold this many seconds' worth: a whole internet café may log in at once
  // after a power cut.
  double burstSeconds = 10;
  // Addresses followed at once; beyond, unknown addresses share one entry.
  size_t capacity = 262144;
};

struct AddressState {
  TokenBucket logins;
  TokenBucket refusals;
  uint32_t credit = 0;
  uint32_t sessions = 0;
  std::chrono::steady_clock::time_point lastSeen;
};

class AddressBook {
 public:
  using Clock = std::chrono::steady_clock;
  // More is not kept: a peer cannot save up for a burst of answers.
  static constexpr uint32_t kCreditCap = 4096;

  explicit AddressBook(const AddressLimits& limits);

  // The address's entry, made when new; when the book is full, the one shared entry
  // of all addresses it cannot follow (no credit, one pair of buckets).
  AddressState& Touch(const asio::ip::address& address, Clock::time_point now);
  // The entry, or null; makes none.
  AddressState* Find(const asio::ip::address& address);
  // Forgets addresses that hold no session and were not heard from for `idle`.
  void Sweep(Clock::time_point now, Clock::duration idle);

  size_t Size() const { return entries_.size(); }
  bool IsOverflow(const AddressState& s) const { return &s == &overflow_; }

  // IPv4 addresses seen through an IPv6 socket count as the IPv4 address.
  static asio::ip::address Plain(const asio::ip::address& a);

 private:
  AddressState Fresh(Clock::time_point now) const;

  AddressLimits limits_;
  std::unordered_map<asio::ip::address, AddressState> entries_;
  AddressState overflow_;
};
