/*
 * Fills `out` with the bytes a TCP socket's peer acknowledged (from TCP_INFO) and its send-queue
 * length (from SIOCOUTQ), writing it only when both reads succeed.
 */
#include "tcp_output.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

bool ReadTcpOutput(int fd, TcpOutput& out) {
  tcp_info info{};
  socklen_t len = sizeof info;
  // A shorter returned struct has no tcpi_bytes_acked, so the socket counts as unable to tell.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return false;
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return false;
  out.acked = info.tcpi_bytes_acked;
  out.queued = static_cast<uint64_t>(queued);
  return true;
}
