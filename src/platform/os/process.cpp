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
#include "platform/os/files.h"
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

// Returns 0 or the error number of the first step that failed.
int fillFileActions(posix_spawn_file_actions_t* actions, Streams streams, int captureEnd) {
    if (int error = ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return error;
    if (int error = addOutput(actions, STDOUT_FILENO, streams.out, captureEnd)) return error;
    if (int error = addOutput(actions, STDERR_FILENO, streams.err, captureEnd)) return error;
    // The service's sockets need not carry close-on-exec.
    return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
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

int spawn(pid_t* pid, const std::string& path, const std::vector<char*>& argv, Streams streams, int captureEnd) {
    FileActions actions;
    if (int error = fillFileActions(actions.get(), streams, captureEnd)) return error;
    SpawnAttributes attributes;
    if (int error = fillAttributes(attributes.get())) return error;
    return ::posix_spawn(pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
}

std::string signalName(int signal) {
    const char* description = ::sigdescr_np(signal);
    if (description == nullptr) return std::to_string(signal);
    return lowerAscii(description);
}

std::optional<Error> describeEnd(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        return Error("exit status " + std::to_string(WEXITSTATUS(status)));
    }
    return Error("signal: " + signalName(WTERMSIG(status)));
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
        int status = 0;
        pid_t waited;
        do waited = ::waitpid(pid_, &status, 0);
        while (waited < 0 && errno == EINTR);
        forgetChildGroup(pid_);
        pid_ = -1;
        if (waited < 0) return Error("wait: " + errorText(errno));
        return describeEnd(status);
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
    std::vector<char*> argv = argumentVector(program, args);

    Descriptor readEnd;
    Descriptor writeEnd;
    if (streams.out == Sink::capture || streams.err == Sink::capture) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            result.failure = Error("pipe: " + errorText(errno));
            return result;
        }
        readEnd = Descriptor(ends[0]);
        writeEnd = Descriptor(ends[1]);
    }

    pid_t pid = -1;
    int spawnError = spawn(&pid, *path, argv, streams, writeEnd.get());
    // The child holds its own copy; without closing ours the pipe never reaches end of file.
    writeEnd.reset();
    if (spawnError != 0) {
        result.failure = Error("fork/exec " + *path + ": " + errorText(spawnError));
        return result;
    }

    StartedChild child(pid, std::move(readEnd));
    child.readOutput(result.output);
    result.failure = child.wait();
    return result;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, Streams streams) {
    return countedRun(program, [&] { return runUncounted(program, args, streams); });
}

}  // namespace zorvane::platform
