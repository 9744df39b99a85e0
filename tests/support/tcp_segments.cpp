#include "support/tcp_segments.hpp"

#include <cstddef>

#include <netinet/in.h>
#include <sys/socket.h>

// The C library's tcp_info predates the segment counters; the kernel's own header has them. It
// clashes with <netinet/tcp.h>, so this file includes nothing that brings that in.
#include <linux/tcp.h>

namespace skyloom::testing {

std::optional<std::uint32_t> data_segments_sent(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
    return std::nullopt;
  // An older kernel fills less of the record than this header describes.
  if (size < offsetof(tcp_info, tcpi_data_segs_out) + sizeof info.tcpi_data_segs_out)
    return std::nullopt;
  return info.tcpi_data_segs_out;
}

}  // namespace skyloom::testing
