#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace zorvane::platform {

// Where a child's output stream goes. Standard input is always the null device.
enum class Sink { null, serviceStderr, capture };

struct Streams {
    Sink out = Sink::null;
    Sink err = Sink::null;  // capture with out == capture: both in one buffer, in the order written
};

struct RunResult {
    std::string output;             // what the captured stream(s) held, also after a failure
    std::optional<Error> failure;   // not started, non-zero exit ("exit status 1") or killed by a signal
    bool ok() const { return !failure; }
};

// Starts `program` with `args` (argv[1..]) directly, no shell, and waits for it.
// A name without "/" is found by findProgram; one with "/" is used as written.
// The child inherits the environment and working directory; no time limit.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, Streams streams);

}  // namespace zorvane::platform
