/*
 * Keeps one AddressState per peer address. IPv4-mapped IPv6 addresses are keyed by their IPv4
 * form, so one peer seen both ways shares its buckets and credit. Touch creates entries until the
 * capacity is reached and after that hands out the single overflow entry. Sweep later drops
 * entries that hold no session, have been idle long enough and whose buckets have refilled.
 */
#include "address_book.h"

AddressBook::AddressBook(const AddressLimits& limits) : limits_(limits) {
  overflow_ = Fresh(Clock::time_point{});
}

AddressState AddressBook::Fresh(Clock::time_point now) const {
  AddressState s;
  // Each bucket holds its rate times burstSeconds; with the default limits, 20 per second over 10
  // seconds allows 200 logins at once.
  s.logins = TokenBucket(limits_.loginsPerSecond, limits_.loginsPerSecond * limits_.burstSeconds, now);
  s.refusals = TokenBucket(limits_.refusalsPerSecond, limits_.refusalsPerSecond * limits_.burstSeconds, now);
  s.lastSeen = now;
  return s;
}

asio::ip::address AddressBook::Plain(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

AddressState& AddressBook::Touch(const asio::ip::address& address, Clock::time_point now) {
  const asio::ip::address key = Plain(address);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= limits_.capacity) {
      overflow_.credit = 0;  // shared by strangers: none of them can spend another's bytes
      overflow_.lastSeen = now;
      return overflow_;
    }
    it = entries_.emplace(key, Fresh(now)).first;
  }
  // Refreshed on every touch of a followed address, so Sweep's idle clock restarts whenever the
  // address is heard.
  it->second.lastSeen = now;
  return it->second;
}

AddressState* AddressBook::Find(const asio::ip::address& address) {
  const auto it = entries_.find(Plain(address));
  return it == entries_.end() ? nullptr : &it->second;
}

void AddressBook::Sweep(Clock::time_point now, Clock::duration idle) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An address whose buckets are not full has been refused lately: it is kept, or
    // forgetting it would give it fresh buckets.
    const bool rested = it->second.logins.Full(now) && it->second.refusals.Full(now);
    if (it->second.sessions == 0 && now - it->second.lastSeen >= idle && rested) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}
