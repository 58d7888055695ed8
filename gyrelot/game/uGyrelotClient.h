// The wheel game's session: login, a heartbeat every ten seconds from the moment of the
// login, start requests, and five logouts when it ends. It does not read replies: the
// window takes them off the packet cache and writes the session id back here. A
// refused start may mean the server no longer knows the session (it restarted, or let
// the session expire), so the window reports each refusal and the login goes out
// again, at most once per kReloginInterval; its reply brings the new session id.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "uGameClientBase.h"
#include "usTimer.h"

class TGyrelotClient : public TGameClientBase {
 public:
  static constexpr uint32_t kHeartbeatInterval = 10000;
  // A logout may be lost like any datagram; the server takes five copies as one.
  static constexpr int kLogoutCopies = 5;
  // The shortest time between two logins sent again for refused starts: a player
  // whose coins are short is refused every time, and must not flood the server.
  static constexpr uint32_t kReloginInterval = 10000;

  explicit TGyrelotClient(const TTransportFactories& factories = {});
  // Five logouts, then the heartbeat timer goes, then the transport.
  ~TGyrelotClient() override;

  // Remembers the player and the server, sends the login request, starts the heartbeat.
  void Login(int32_t userId, const std::string& userName, int32_t address, uint16_t port) override;
  // Sends a logout and stops the heartbeat.
  void Logout() override;
  void RequestStart();
  void SendHeartbeat();
  // The server refused a start at `nowMs` (a tick count): sends the login request of
  // Login again, to the same server, unless one went out for a refusal less than
  // kReloginInterval before. Nothing before Login has named a server.
  void StartRefused(uint32_t nowMs);

  // The session id of the successful login reply, which every later request carries;
  // 0 until the window writes one.
  int32_t SessionId() const { return FSessionId; }
  void SetSessionId(int32_t sessionId) { FSessionId = sessionId; }
  int32_t UserId() const { return FUserId; }
  const std::string& UserName() const { return FUserName; }
  TsTimer& Heartbeat() { return *FHeartbeat; }

 private:
  static void HeartbeatTick(void* context, TsTimer* sender);
  void SendRequest(int32_t msgId);
  void SendLogin();

  int32_t FUserId = 0;
  std::string FUserName;
  int32_t FSessionId = 0;
  std::unique_ptr<TsTimer> FHeartbeat;
  // When the last login for a refused start went out; none has yet without a value.
  std::optional<uint32_t> FReloginMs;
};
