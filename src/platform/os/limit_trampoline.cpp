#include "platform/os/limit_trampoline.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

extern char** environ;

namespace zorvane::platform {
namespace {

constexpr const char* marker = "--exec-with-descriptor-limit";

[[noreturn]] void reportAndExit(int error) {
    while (::write(errorDescriptor, &error, sizeof error) < 0 && errno == EINTR) continue;
    ::_exit(127);
}

}  // namespace

bool trampolineRuns() { return ::access(trampolineProgram, X_OK) == 0; }

std::vector<std::string> trampolineArguments(std::uint64_t softLimit, const std::string& path,
                                             const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {marker, std::to_string(softLimit), path, program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

void runTrampolineIfAsked(int argc, char** argv) {
    // argv: self, marker, limit, path, the program's argv[0], its arguments.
    if (argc < 5 || std::strcmp(argv[1], marker) != 0) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) reportAndExit(errno);
    const char* text = argv[2];
    auto [end, error] = std::from_chars(text, text + std::strlen(text), limit.rlim_cur);
    if (error != std::errc() || *end != '\0') reportAndExit(EINVAL);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) reportAndExit(errno);
    if (::fcntl(errorDescriptor, F_SETFD, FD_CLOEXEC) != 0) reportAndExit(errno);
    ::execve(argv[3], argv + 4, environ);
    reportAndExit(errno);
}

}  // namespace zorvane::platform
