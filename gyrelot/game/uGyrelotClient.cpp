/*
 * Turns each session action into one encoded record sent through the base transport. Login stores
 * the player, names the server and only then enables the heartbeat timer. The timer's static
 * callback casts its context back to this client. Every later request carries the user id and the
 * session id that the window wrote back.
 */
#include "uGyrelotClient.h"

#include "wire/uGyrelot_Struc.h"

TGyrelotClient::TGyrelotClient(const TTransportFactories& factories)
    : TGameClientBase(factories), FHeartbeat(std::make_unique<TsTimer>()) {
  FHeartbeat->SetOnTimer({&TGyrelotClient::HeartbeatTick, this});
  FHeartbeat->SetInterval(kHeartbeatInterval);
  // Only Login enables the heartbeat, so no heartbeat goes out before a server is named.
  FHeartbeat->SetEnabled(false);
}

TGyrelotClient::~TGyrelotClient() {
  for (int i = 0; i < kLogoutCopies; ++i) Logout();
  FHeartbeat->SetEnabled(false);
  FHeartbeat.reset();
}

void TGyrelotClient::Login(int32_t userId, const std::string& userName, int32_t address, uint16_t port) {
  FUserId = userId;
  FUserName = userName;
  SetServer(address, port);
  SendLogin();
  FHeartbeat->SetEnabled(true);
}

void TGyrelotClient::StartRefused(uint32_t nowMs) {
  if (!HasServer()) return;
  // Unsigned difference: right across the tick count's wrap.
  if (FReloginMs && nowMs - *FReloginMs < kReloginInterval) return;
  // Example: after a mark of 5000, a refusal at 12000 is skipped (7000 < 10000); one at 15000
  // sends and becomes the new mark.
  FReloginMs = nowMs;
  SendLogin();
}

void TGyrelotClient::Logout() {
  SendRequest(wheel::WHEEL_LOGOUT);
  FHeartbeat->SetEnabled(false);
}

void TGyrelotClient::RequestStart() {
  SendRequest(wheel::WHEEL_START);
}

void TGyrelotClient::SendHeartbeat() {
  SendRequest(wheel::WHEEL_HEARTBEAT);
}

void TGyrelotClient::HeartbeatTick(void* context, TsTimer*) {
  static_cast<TGyrelotClient*>(context)->SendHeartbeat();
}

void TGyrelotClient::SendLogin() {
  const auto bytes = wheel::Encode(wheel::MakeLoginRequest(FUserId, FUserName));
  Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TGyrelotClient::SendRequest(int32_t msgId) {
  // Until the window writes a session id, requests carry 0.
  const auto bytes = wheel::Encode(wheel::MakeRequest(msgId, FUserId, FSessionId));
  Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}
