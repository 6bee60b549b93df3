#include "platform/os/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <system_error>

#include "platform/os/limit_trampoline.h"

namespace zorvane::platform {
namespace {

// Written once, before any thread exists; read only after.
std::optional<std::uint64_t> original;

}  // namespace

Result<RaisedLimit> raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("getrlimit: " + std::generic_category().message(errno));
    if (limit.rlim_cur == limit.rlim_max) return RaisedLimit::unchanged;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("setrlimit: " + std::generic_category().message(errno));
    // A program started through a trampoline that cannot run would not start at all.
    if (!trampolineRuns()) return RaisedLimit::keptByPrograms;
    original = soft;
    return RaisedLimit::handedBack;
}

std::optional<std::uint64_t> originalDescriptorLimit() { return original; }

}  // namespace zorvane::platform
