#pragma once

#include <cstdint>
#include <optional>

#include "platform/error.h"

namespace zorvane::platform {

// What raiseDescriptorLimit did.
enum class RaisedLimit {
    unchanged,        // the soft limit was the hard one already
    handedBack,       // the programs the service starts get the original soft limit back
    keptByPrograms,   // they cannot (the trampoline cannot run) and start under the raised one
};

// Raises this process's soft limit on open descriptors to its hard limit, so that idle client
// connections do not run out of them at the usual soft limit of 1,024. Called once at start-up,
// before any thread exists. A failure leaves the limit as it was.
Result<RaisedLimit> raiseDescriptorLimit();

// The soft limit the process started with, once raiseDescriptorLimit has changed it and the
// trampoline can run: the one the programs the service starts get back, since some of them
// expect no descriptor above 1,023.
std::optional<std::uint64_t> originalDescriptorLimit();

}  // namespace zorvane::platform
