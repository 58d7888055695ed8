// What ties one instance of the game to the others that share its database: the
// results of their spins, heard on the database's notification channel and sent to
// this instance's players, and the online count, told and summed every two seconds.
// Everything runs on the server's thread, so the game needs no locks.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "player_store.h"
#include "result_feed.h"
#include "server.h"
#include "wheel_game.h"

class InstanceLink {
 public:
  // `store`, `feed`, `server` and `game` must outlive the link. Starts listening.
  InstanceLink(asio::io_context& io, WheelServer& server, WheelGame& game, PlayerStore& store,
               ResultFeed& feed);
  ~InstanceLink();
  InstanceLink(const InstanceLink&) = delete;
  InstanceLink& operator=(const InstanceLink&) = delete;

  // Cancels the waits; io_context::run can then return.
  void Stop();

  uint64_t Reconnects() const { return reconnects_; }
  bool Listening() const { return feed_.Healthy(); }

 private:
  void Watch();
  void Deliver(const std::vector<SharedResult>& results);
  void ScheduleReconnect();
  void ScheduleShare();
  void Forget();

  WheelServer& server_;
  WheelGame& game_;
  PlayerStore& store_;
  ResultFeed& feed_;
  asio::io_context& io_;
  // The feed's connection socket as the reactor watches it; the feed owns the socket.
  std::unique_ptr<asio::posix::stream_descriptor> watched_;
  asio::steady_timer reconnect_;
  asio::steady_timer share_;
  uint64_t reconnects_ = 0;
  uint64_t shareFailures_ = 0;
  bool stopped_ = false;
};
