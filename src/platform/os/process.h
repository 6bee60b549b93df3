#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/os/files.h"

namespace zorvane::platform {

// Where a child's output stream goes. Standard input is the null device, or in a pipeline the
// output of the program before.
enum class Sink { null, serviceStderr, capture };

struct Streams {
    Sink out = Sink::null;
    Sink err = Sink::null;  // capture with out == capture: both in one buffer, in the order written
    // Given the captured standard output piece by piece as the child writes it, instead of
    // keeping it; a captured standard error is then kept apart. Once it says stop, the pipe is
    // closed, and the child meets a broken pipe at its next write.
    PieceListener onOutput = {};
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

struct Command {
    std::string program;
    std::vector<std::string> args;
};

// Runs the commands together, as runProgram does one, each one's standard output feeding the
// next one's standard input, and waits for all. `streams.out` is the last one's standard output,
// `streams.err` every one's standard error. The failure is that of the first command that failed
// for a reason of its own rather than a broken pipe.
RunResult runPipeline(const std::vector<Command>& commands, const Streams& streams);

}  // namespace zorvane::platform
