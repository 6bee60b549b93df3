#pragma once

#include <functional>
#include <initializer_list>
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
    // Asked a few times a second while a captured output is read; once it says yes, every
    // program of the run is killed, though it may have written nothing for a long time.
    std::function<bool()> stopWhen = {};
};

// How a run ended, as the launcher learnt it.
enum class Ending {
    exited,      // with the status RunEnd::number
    killed,      // by the signal RunEnd::number
    notFound,    // there is no program by that name on PATH, or at that path
    notStarted,  // it could not be started: not executable, an argument holding NUL, no pipe to be had
    unseen,      // it was started, but its end could not be waited for
};

struct RunEnd {
    Ending ending = Ending::notStarted;
    int number = 0;  // the exit status or the signal; 0 for the other endings
    bool operator==(const RunEnd&) const = default;
};

struct RunResult {
    std::string output = {};        // what the captured stream(s) held, also after a failure
    RunEnd end;                     // in a pipeline, that of the command whose failure is told
    // The end in words unless it was exit status 0: "exit status 1", "signal: killed", or why the
    // program could not be found, started or waited for.
    std::optional<Error> failure;
    bool ok() const { return !failure; }
};

// Takes the named variables out of the environment that every program started later inherits
// (the service's secrets, read already). Called once at start-up, before any thread exists.
void hideFromPrograms(std::initializer_list<const char*> names);

// Starts `program` with `args` (argv[1..]) directly, no shell, and waits for it.
// A name without "/" is found by findProgram; one with "/" is used as written.
// The child inherits the environment and working directory; no time limit.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, Streams streams);

struct Command {
    std::string program;
    std::vector<std::string> args;
    // "NAME=value" entries added to the environment it inherits, each only when NAME is not set there.
    std::vector<std::string> environmentDefaults = {};
};

// Runs the commands together, as runProgram does one, each one's standard output feeding the
// next one's standard input, and waits for all. `streams.out` is the last one's standard output,
// `streams.err` every one's standard error. The failure is that of the first command that failed
// for a reason of its own rather than a broken pipe.
RunResult runPipeline(const std::vector<Command>& commands, const Streams& streams);

}  // namespace zorvane::platform
