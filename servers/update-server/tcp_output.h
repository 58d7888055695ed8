// What the kernel holds of a connection's output: how much the peer has acknowledged
// in all and how much is still unsent or unacknowledged. Kept in its own file because
// the C library's <netinet/tcp.h> (which Asio includes) has an older struct tcp_info
// without the byte counts.
#pragma once

#include <cstdint>

struct TcpOutput {
  uint64_t acked = 0;   // bytes the peer acknowledged since the connection began
  uint64_t queued = 0;  // bytes in the socket's send queue, sent or not
};

// False when the socket cannot tell (not TCP, or a kernel before 4.1).
bool ReadTcpOutput(int fd, TcpOutput& out);
