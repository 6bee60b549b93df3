#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The memory this process can count on, in bytes: the machine's available memory, or the memory
// limit of its control group when that is smaller. Nothing when neither can be read.
std::optional<std::uint64_t> usableMemory();

// MemAvailable of a /proc/meminfo text.
std::optional<std::uint64_t> availableMemoryOf(std::string_view meminfo);

// The smallest memory limit on the way from this process's control group up to the root: v2's
// memory.max or v1's memory.limit_in_bytes, for the groups a /proc/self/cgroup text names, under
// the hierarchy mounted at `mountRoot`. Nothing when no group on the way has one.
std::optional<std::uint64_t> controlGroupMemoryLimit(std::string_view selfCgroup, const std::string& mountRoot);

}  // namespace zorvane::platform
