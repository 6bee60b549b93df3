#pragma once

#include <cstdint>
#include <optional>

namespace zorvane::platform {

// What the kernel has counted of one TCP connection's bytes.
struct TcpCounters {
    std::uint64_t received = 0;      // from the client
    std::uint64_t acknowledged = 0;  // taken by the client's side
    std::uint64_t unacknowledged = 0;  // written and not yet taken
};

// Nothing when the descriptor is no TCP connection (any more).
std::optional<TcpCounters> tcpCounters(int descriptor);

}  // namespace zorvane::platform
