// The game session's transport: the UDP client from Peltrix and the packet cache from
// Corvane. A received packet from the game server goes into the cache on the UDP
// client's thread; the window takes them off on its own thread. Anything else that
// reaches the local port (another sender, or anything before the login has named the
// server) is dropped there. The server's address and port are handed to the receive
// thread in one atomic word, and the cache is the only other hand-over, so nothing
// here takes a lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "uCorvane_Intf.h"
#include "uudpClient_Intf.h"
#include "win/com_ptr.h"

// Where the transport objects come from: the DLLs' exports, or stand-ins in tests.
struct TTransportFactories {
  TGetSendCacheClass GetSendCache = &__GET_SSENDCACHE_CLASS;
  TGetPackUdpClient GetUdpClient = &__GET_PackUdpClient;
  TGetNetFuncClass GetNetFunc = &__GET_SNETFUNC_CLASS;
};

class TGameClientBase {
 public:
  // The packets the cache holds; what the game server sends.
  static constexpr int32_t kCacheEntries = 1024;
  // How long a send may wait for room in the socket's buffer, in milliseconds.
  static constexpr int32_t kSendWaitMs = 100;

  // Creates the cache and the UDP client and starts receiving. Throws std::runtime_error
  // when a transport object cannot be made.
  explicit TGameClientBase(const TTransportFactories& factories = {});
  // Stops the UDP client's receiving and takes its handler back (no packet arrives
  // after that, whoever else holds the client), releases it, then the cache.
  virtual ~TGameClientBase();
  TGameClientBase(const TGameClientBase&) = delete;
  TGameClientBase& operator=(const TGameClientBase&) = delete;

  virtual void Login(int32_t userId, const std::string& userName, int32_t address, uint16_t port) = 0;
  virtual void Logout() = 0;

  // Sends one record to the game server; the result is the UDP client's and nobody
  // needs it: a lost request is not repeated.
  int32_t Send(const void* data, int32_t len);

  IsSendCache* Cache() const { return FCache.get(); }
  // The local port packets arrive on (0 when the UDP client could not bind).
  uint16_t LocalPort() const { return FUdp->GetPort(); }

 protected:
  // Names the game server: later sends go there, and only its packets are kept. Set
  // before the login request goes out, so that its reply is not dropped.
  void SetServer(int32_t address, uint16_t port);
  // Whether the login has named a server (before it, sends go to 0.0.0.0:0).
  bool HasServer() const;

  ComPtr<IPackudpClient> FUdp;
  ComPtr<IsSendCache> FCache;

 private:
  // The UDP client's receive handler: hands a packet of the game server to the cache
  // as it came, and drops any other.
  static void __stdcall OnPacket(void* context, int32_t address, uint16_t port, const uint8_t* data,
                                 int32_t len);

  // The server's address and port (FAddress, FPort) in one word, read by the receive
  // thread while the window thread may set them: bit 48 says they are set, bits 16..47
  // hold the address and bits 0..15 the port. 0: no server yet.
  static constexpr uint64_t kServerSet = uint64_t{1} << 48;
  static uint64_t PackServer(int32_t address, uint16_t port);
  static_assert(std::atomic<uint64_t>::is_always_lock_free, "the receive thread must not wait for a lock");
  std::atomic<uint64_t> FServer{0};
};
