#include "platform/http/serving/tcp_counters.h"

// Linux's own declaration of tcp_info, with the byte counters the C library's lacks; this file
// includes nothing else that declares it.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace zorvane::platform {

std::optional<TcpCounters> tcpCounters(int descriptor) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    int queued = 0;
    if (::ioctl(descriptor, SIOCOUTQ, &queued) != 0) return std::nullopt;
    return TcpCounters{
        .received = info.tcpi_bytes_received,
        .acknowledged = info.tcpi_bytes_acked,
        .unacknowledged = static_cast<std::uint64_t>(queued),
    };
}

}  // namespace zorvane::platform
