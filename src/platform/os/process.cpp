#include "platform/os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/formats/ascii.h"
#include "platform/os/counted_run.h"
#include "platform/os/descriptor_limit.h"
#include "platform/os/files.h"
#include "platform/os/limit_trampoline.h"
#include "platform/os/program_lookup.h"
#include "platform/os/shutdown_sweep.h"

extern char** environ;

namespace zorvane::platform {

namespace {

std::string errorText(int error) { return std::generic_category().message(error); }

Result<std::string> resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    if (auto found = findProgram(program)) return std::move(*found);
    return fail("exec: \"" + program + "\": executable file not found in $PATH");
}

std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

int addOutput(posix_spawn_file_actions_t* actions, int target, Sink sink, int captureEnd) {
    switch (sink) {
        case Sink::null:
            return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
        case Sink::serviceStderr:
            return target == STDERR_FILENO ? 0 : ::posix_spawn_file_actions_adddup2(actions, STDERR_FILENO, target);
        case Sink::capture:
            return ::posix_spawn_file_actions_adddup2(actions, captureEnd, target);
    }
    return EINVAL;
}

// Returns 0 or the error number of the first step that failed. `trampolineEnd`, when not -1,
// becomes the trampoline's error descriptor.
int fillFileActions(posix_spawn_file_actions_t* actions, Streams streams, int captureEnd, int trampolineEnd) {
    if (int error = ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return error;
    if (int error = addOutput(actions, STDOUT_FILENO, streams.out, captureEnd)) return error;
    if (int error = addOutput(actions, STDERR_FILENO, streams.err, captureEnd)) return error;
    int firstClosed = STDERR_FILENO + 1;
    if (trampolineEnd >= 0) {
        if (int error = ::posix_spawn_file_actions_adddup2(actions, trampolineEnd, errorDescriptor)) return error;
        firstClosed = errorDescriptor + 1;
    }
    // The service's sockets need not carry close-on-exec.
    return ::posix_spawn_file_actions_addclosefrom_np(actions, firstClosed);
}

// The service blocks termination signals in its threads and ignores SIGPIPE; both would pass through exec.
// Each child leads a process group of its own, so that at shutdown what it started goes with it.
int fillAttributes(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t restored;
    sigemptyset(&restored);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&restored, signal);

    if (int error = ::posix_spawnattr_setsigmask(attributes, &none)) return error;
    if (int error = ::posix_spawnattr_setsigdefault(attributes, &restored)) return error;
    if (int error = ::posix_spawnattr_setpgroup(attributes, 0)) return error;
    return ::posix_spawnattr_setflags(attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

int spawn(pid_t* pid, const std::string& path, const std::vector<char*>& argv, Streams streams, int captureEnd,
          int trampolineEnd) {
    FileActions actions;
    if (int error = fillFileActions(actions.get(), streams, captureEnd, trampolineEnd)) return error;
    SpawnAttributes attributes;
    if (int error = fillAttributes(attributes.get())) return error;
    return ::posix_spawn(pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
}

std::string signalName(int signal) {
    const char* description = ::sigdescr_np(signal);
    if (description == nullptr) return std::to_string(signal);
    return lowerAscii(description);
}

std::optional<Error> describeEnd(const siginfo_t& end) {
    if (end.si_code == CLD_EXITED) {
        if (end.si_status == 0) return std::nullopt;
        return Error("exit status " + std::to_string(end.si_status));
    }
    return Error("signal: " + signalName(end.si_status));
}

// A pipe whose ends close on exec.
Status openPipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe: " + errorText(errno));
    readEnd = Descriptor(ends[0]);
    writeEnd = Descriptor(ends[1]);
    return {};
}

// The error number the trampoline reports through `fd`, or 0 once the program runs in its place.
int trampolineError(int fd) {
    int error = 0;
    ssize_t got;
    do got = ::read(fd, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got < 0) return errno;
    return got == sizeof error ? error : 0;
}

// Frees the number of a child whose end has been seen already.
void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) continue;
}

// Enough for any message a program prints on failure; a program that prints without end
// neither blocks on a full pipe nor fills the service's memory.
constexpr std::size_t capturedOutputLimit = 64 * 1024;

// A started child and the read end of its output pipe. However the scope is left, the pipe closes
// before the child is waited for, so a child still writing cannot hold the wait up.
class StartedChild {
public:
    StartedChild(pid_t pid, Descriptor output) : pid_(pid), output_(std::move(output)) { registerChildGroup(pid_); }
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;
    ~StartedChild() {
        output_.reset();
        if (pid_ > 0) wait();
    }

    void readOutput(std::string& into) {
        if (output_.get() >= 0) readToEnd(output_.get(), into, capturedOutputLimit);
        output_.reset();
    }

    std::optional<Error> wait() {
        siginfo_t end{};
        int waited;
        // The end is seen without reaping: the shutdown sweep decides whether the child may be.
        do waited = ::waitid(P_PID, static_cast<id_t>(pid_), &end, WEXITED | WNOWAIT);
        while (waited < 0 && errno == EINTR);
        int waitError = errno;
        if (releaseChildGroup(pid_)) reap(pid_);
        pid_ = -1;
        if (waited < 0) return Error("wait: " + errorText(waitError));
        return describeEnd(end);
    }

private:
    pid_t pid_;
    Descriptor output_;
};

RunResult runUncounted(const std::string& program, const std::vector<std::string>& args, Streams streams) {
    RunResult result;
    auto path = resolveProgram(program);
    if (!path) {
        result.failure = std::move(path.error());
        return result;
    }
    // A C string ends at its first NUL: such an argument would reach the program cut short.
    if (program.find('\0') != std::string::npos ||
        std::ranges::any_of(args, [](const std::string& arg) { return arg.find('\0') != std::string::npos; })) {
        result.failure = Error("fork/exec " + *path + ": " + errorText(EINVAL));
        return result;
    }
    Descriptor readEnd;
    Descriptor writeEnd;
    if (streams.out == Sink::capture || streams.err == Sink::capture) {
        if (auto opened = openPipe(readEnd, writeEnd); !opened) {
            result.failure = std::move(opened.error());
            return result;
        }
    }

    // A child gets back the descriptor limit the service started with, through the trampoline.
    auto limit = originalDescriptorLimit();
    std::vector<std::string> trampolineArgs;
    Descriptor trampolineRead;
    Descriptor trampolineWrite;
    if (limit) {
        if (auto opened = openPipe(trampolineRead, trampolineWrite); !opened) {
            result.failure = std::move(opened.error());
            return result;
        }
        trampolineArgs = trampolineArguments(*limit, *path, program, args);
    }
    std::vector<char*> argv = argumentVector(program, limit ? trampolineArgs : args);

    pid_t pid = -1;
    int spawnError = spawn(&pid, limit ? trampolineProgram : *path, argv, streams, writeEnd.get(),
                           trampolineWrite.get());
    // The child holds its own copies; without closing ours the pipes never reach end of file.
    writeEnd.reset();
    trampolineWrite.reset();
    if (spawnError != 0) {
        result.failure = Error("fork/exec " + *path + ": " + errorText(spawnError));
        return result;
    }

    StartedChild child(pid, std::move(readEnd));
    if (trampolineRead.get() >= 0)
        if (int execError = trampolineError(trampolineRead.get())) {
            result.failure = Error("fork/exec " + *path + ": " + errorText(execError));
            return result;
        }
    child.readOutput(result.output);
    result.failure = child.wait();
    return result;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, Streams streams) {
    return countedRun(program, [&] { return runUncounted(program, args, streams); });
}

}  // namespace zorvane::platform
