#include "uGameClientBase.h"

#include <stdexcept>

TGameClientBase::TGameClientBase(const TTransportFactories& factories) {
  if (FAILED(factories.GetSendCache(FCache.Out())) || !FCache) {
    throw std::runtime_error("Corvane.dll could not create the packet cache");
  }
  FCache->Init(kCacheEntries);
  if (FAILED(factories.GetUdpClient(FUdp.Out())) || !FUdp) {
    throw std::runtime_error("Peltrix.dll could not create the UDP client");
  }
  FUdp->SetOnReceive(&TGameClientBase::OnPacket, this);
  FUdp->SetActive(TRUE);
}

TGameClientBase::~TGameClientBase() {
  if (FUdp) {
    // The UDP client may outlive this session (someone else may hold a reference):
    // its receive thread stops and its handler is taken back, so no packet can reach
    // a session that is gone.
    FUdp->SetActive(FALSE);
    FUdp->SetOnReceive(nullptr, nullptr);
  }
  FUdp.Reset();
  FCache.Reset();
}

int32_t TGameClientBase::Send(const void* data, int32_t len) {
  const uint64_t server = FServer.load();
  return FUdp->SendTo(static_cast<int32_t>(static_cast<uint32_t>(server >> 16)),
                      static_cast<uint16_t>(server), data, len, kSendWaitMs);
}

uint64_t TGameClientBase::PackServer(int32_t address, uint16_t port) {
  return kServerSet | (uint64_t{static_cast<uint32_t>(address)} << 16) | port;
}

void TGameClientBase::SetServer(int32_t address, uint16_t port) {
  FServer.store(PackServer(address, port));
}

bool TGameClientBase::HasServer() const {
  return (FServer.load() & kServerSet) != 0;
}

void __stdcall TGameClientBase::OnPacket(void* context, int32_t address, uint16_t port, const uint8_t* data,
                                         int32_t len) {
  auto* self = static_cast<TGameClientBase*>(context);
  // Only the server the login named may speak to the session: a packet from anyone
  // else (a forged login or start reply, say) would otherwise be taken as its own.
  if (self->FServer.load() != PackServer(address, port)) return;
  self->FCache->Push(1, address, port, data, len);
}
