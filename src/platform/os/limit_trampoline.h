#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::platform {

// posix_spawn can set a child's signals and process group but not its resource limits, and a
// limit set from outside once the child runs may come too late. So a child that needs another
// soft descriptor limit is started as this very program (the trampoline), which sets the limit
// and then executes the real program in its own place: same process, group and streams, and no
// shell. If that execution fails, the trampoline writes the error number to descriptor
// `errorDescriptor` (close-on-exec once the limit is set) and exits with status 127.

inline constexpr int errorDescriptor = 3;

// The program to spawn in the trampoline's stead.
inline constexpr const char* trampolineProgram = "/proc/self/exe";

// Whether trampolineProgram can be executed: not where /proc is not mounted.
bool trampolineRuns();

// Its arguments (argv[1..]): run `path`, named `program`, with `args` under a soft limit of `softLimit`.
std::vector<std::string> trampolineArguments(std::uint64_t softLimit, const std::string& path,
                                             const std::string& program, const std::vector<std::string>& args);

// The first step of main: when the arguments ask for the trampoline, this never returns.
void runTrampolineIfAsked(int argc, char** argv);

}  // namespace zorvane::platform
