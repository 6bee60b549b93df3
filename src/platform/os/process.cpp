#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <tuple>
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

// How a command ended, and the error that says so unless it exited with status 0.
struct Ended {
    RunEnd end;
    std::optional<Error> failure = {};
};

// A program the system would not start at `path`: none is there, or it refused with `error`.
Ended unstartable(const std::string& path, int error) {
    return {{error == ENOENT ? Ending::notFound : Ending::notStarted},
            Error("fork/exec " + path + ": " + errorText(error))};
}

std::expected<std::string, Ended> resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    if (auto found = findProgram(program)) return std::move(*found);
    return std::unexpected(
        Ended{{Ending::notFound}, Error("exec: \"" + program + "\": executable file not found in $PATH")});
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

// The pipes a child of a pipeline is joined by; -1 where it has none.
struct PipeEnds {
    int input = -1;   // its standard input, else the null device
    int output = -1;  // its standard output, else where the streams say
    int error = -1;   // its standard error, else where the streams say
};

// Returns 0 or the error number of the first step that failed. `trampolineEnd`, when not -1,
// becomes the trampoline's error descriptor.
int fillFileActions(posix_spawn_file_actions_t* actions, const Streams& streams, PipeEnds pipes, int captureEnd,
                    int trampolineEnd) {
    if (int error = pipes.input >= 0
                        ? ::posix_spawn_file_actions_adddup2(actions, pipes.input, STDIN_FILENO)
                        : ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
        return error;
    if (int error = pipes.output >= 0 ? ::posix_spawn_file_actions_adddup2(actions, pipes.output, STDOUT_FILENO)
                                      : addOutput(actions, STDOUT_FILENO, streams.out, captureEnd))
        return error;
    if (int error = pipes.error >= 0 ? ::posix_spawn_file_actions_adddup2(actions, pipes.error, STDERR_FILENO)
                                     : addOutput(actions, STDERR_FILENO, streams.err, captureEnd))
        return error;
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

// The service's environment with each default whose name it does not set.
std::vector<char*> environmentWith(const std::vector<std::string>& defaults) {
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    for (const std::string& entry : defaults) {
        std::string name = entry.substr(0, entry.find('='));
        if (!::getenv(name.c_str())) environment.push_back(const_cast<char*>(entry.c_str()));
    }
    environment.push_back(nullptr);
    return environment;
}

int spawn(pid_t* pid, const std::string& path, const std::vector<char*>& argv, const std::vector<char*>& environment,
          const Streams& streams, PipeEnds pipes, int captureEnd, int trampolineEnd) {
    FileActions actions;
    if (int error = fillFileActions(actions.get(), streams, pipes, captureEnd, trampolineEnd)) return error;
    SpawnAttributes attributes;
    if (int error = fillAttributes(attributes.get())) return error;
    return ::posix_spawn(pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environment.data());
}

std::string signalName(int signal) {
    const char* description = ::sigdescr_np(signal);
    if (description == nullptr) return std::to_string(signal);
    return lowerAscii(description);
}

Ended describeEnd(const siginfo_t& end) {
    if (end.si_code != CLD_EXITED)
        return {{Ending::killed, end.si_status}, Error("signal: " + signalName(end.si_status))};
    if (end.si_status == 0) return {{Ending::exited, 0}};
    return {{Ending::exited, end.si_status}, Error("exit status " + std::to_string(end.si_status))};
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

    // True when the run was asked to stop while its output was read.
    bool readOutput(std::string& into, const Streams& streams);

    // Kills the child and whatever it started, which are in its process group.
    void kill() {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
    }

    Ended wait() {
        siginfo_t end{};
        int waited;
        // The end is seen without reaping: the shutdown sweep decides whether the child may be.
        do waited = ::waitid(P_PID, static_cast<id_t>(pid_), &end, WEXITED | WNOWAIT);
        while (waited < 0 && errno == EINTR);
        int waitError = errno;
        if (releaseChildGroup(pid_)) reap(pid_);
        pid_ = -1;
        if (waited < 0) return {{Ending::unseen}, Error("wait: " + errorText(waitError))};
        return describeEnd(end);
    }

private:
    pid_t pid_;
    Descriptor output_;
};

// The path of the program to run, or why it cannot be run.
std::expected<std::string, Ended> prepare(const Command& command) {
    auto path = resolveProgram(command.program);
    if (!path) return path;
    // A C string ends at its first NUL: such an argument would reach the program cut short.
    auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (hasNul(command.program) || std::ranges::any_of(command.args, hasNul))
        return std::unexpected(unstartable(*path, EINVAL));
    return path;
}

// The result of a run that ended before `program` started, counted as such.
RunResult notRun(const std::string& program, Ended ended) {
    countRun(program, ended.end, {});
    return {.end = ended.end, .failure = std::move(ended.failure)};
}

// A pipe whose ends close on exec.
Status openPipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe: " + errorText(errno));
    readEnd = Descriptor(ends[0]);
    writeEnd = Descriptor(ends[1]);
    return {};
}

// How often a run with a stop condition asks it.
constexpr int stopAskIntervalMs = 100;

// Reads a child's standard output, for the listener or else kept, and its standard error, when
// it has a pipe of its own, kept, side by side, so that neither pipe fills while the other is
// waited on. True when `stopWhen` said stop before both ended.
bool readOutputs(Descriptor& output, Descriptor& errors, std::string& kept, const Streams& streams) {
    char chunk[64 * 1024];
    while (output.get() >= 0 || errors.get() >= 0) {
        pollfd ends[2] = {{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};  // poll skips a closed one
        int ready = ::poll(ends, 2, streams.stopWhen ? stopAskIntervalMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (streams.stopWhen && streams.stopWhen()) return true;
        for (int at = 0; at < 2; ++at) {
            if (ends[at].revents == 0) continue;
            Descriptor& end = at == 0 ? output : errors;
            ssize_t count = ::read(end.get(), chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                end.reset();
                continue;
            }
            std::string_view piece(chunk, static_cast<std::size_t>(count));
            // What goes to a listener is not kept as well.
            if (at == 0 && streams.onOutput) {
                if (!streams.onOutput(piece)) output.reset();
            } else {
                kept.append(piece.substr(0, capturedOutputLimit - std::min(capturedOutputLimit, kept.size())));
            }
        }
    }
    return false;
}

bool StartedChild::readOutput(std::string& into, const Streams& streams) {
    Descriptor noErrors;
    bool stopped = readOutputs(output_, noErrors, into, streams);
    output_.reset();
    return stopped;
}

bool brokenPipe(const RunEnd& end) { return end == RunEnd{Ending::killed, SIGPIPE}; }

}  // namespace

void hideFromPrograms(std::initializer_list<const char*> names) {
    for (const char* name : names) ::unsetenv(name);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, Streams streams) {
    return runPipeline({{program, args}}, streams);
}

RunResult runPipeline(const std::vector<Command>& commands, const Streams& streams) {
    RunResult result;
    std::vector<std::string> paths;
    for (const auto& command : commands) {
        auto path = prepare(command);
        if (!path) return notRun(command.program, std::move(path.error()));
        paths.push_back(std::move(*path));
    }

    // A pipe for a pair of ends; false, with the failure in the result (its end left as not
    // started), when none can be had.
    auto pipeInto = [&result](Descriptor& readEnd, Descriptor& writeEnd) {
        auto opened = openPipe(readEnd, writeEnd);
        if (!opened) result.failure = std::move(opened.error());
        return opened.has_value();
    };

    // Declared before the pipes, so that these close first on every way out.
    std::vector<std::unique_ptr<StartedChild>> children;
    Descriptor readEnd;
    Descriptor writeEnd;
    bool capturing = streams.out == Sink::capture || streams.err == Sink::capture;
    if (capturing && !pipeInto(readEnd, writeEnd)) return result;

    // Standard error captured beside an output that goes to a listener has a pipe of its own.
    bool errorsApart = streams.onOutput && streams.out == Sink::capture && streams.err == Sink::capture;
    Descriptor errorsRead;
    Descriptor errorsWrite;
    if (errorsApart && !pipeInto(errorsRead, errorsWrite)) return result;
    auto limit = originalDescriptorLimit();
    auto started = std::chrono::steady_clock::now();
    Descriptor outputRead;  // the last child's output, when read apart from its errors
    Descriptor feed;        // the output of the child started last, for the next one's input
    for (std::size_t at = 0; at < commands.size(); ++at) {
        bool last = at + 1 == commands.size();
        Descriptor nextFeed;
        Descriptor output;
        if (!last && !pipeInto(nextFeed, output)) return result;
        // A child gets back the descriptor limit the service started with, through the trampoline.
        const Command& command = commands[at];
        std::vector<std::string> trampolineArgs;
        Descriptor trampolineRead;
        Descriptor trampolineWrite;
        if (limit) {
            if (!pipeInto(trampolineRead, trampolineWrite)) return result;
            trampolineArgs = trampolineArguments(*limit, paths[at], command.program, command.args);
        }
        std::vector<char*> argv = argumentVector(command.program, limit ? trampolineArgs : command.args);
        std::vector<char*> environment = environmentWith(command.environmentDefaults);
        pid_t pid = -1;
        int spawnError = spawn(&pid, limit ? trampolineProgram : paths[at], argv, environment, streams,
                               {feed.get(), output.get(), errorsWrite.get()}, writeEnd.get(), trampolineWrite.get());
        // The children hold their own copies; without closing ours no pipe reaches end of file.
        feed = std::move(nextFeed);
        trampolineWrite.reset();
        if (spawnError != 0) return notRun(command.program, unstartable(paths[at], spawnError));
        if (last && errorsApart) outputRead = std::move(readEnd);
        children.push_back(std::make_unique<StartedChild>(pid, last ? std::move(readEnd) : Descriptor()));
        if (trampolineRead.get() >= 0)
            if (int execError = trampolineError(trampolineRead.get()))
                return notRun(command.program, unstartable(paths[at], execError));
    }
    writeEnd.reset();
    errorsWrite.reset();

    bool stopped = errorsApart ? readOutputs(outputRead, errorsRead, result.output, streams)
                               : children.back()->readOutput(result.output, streams);
    if (stopped)
        for (auto& child : children) child->kill();
    Ended told{{Ending::exited, 0}};
    std::optional<Ended> firstBrokenPipe;
    for (std::size_t at = 0; at < children.size(); ++at) {
        Ended ended = children[at]->wait();
        countRun(commands[at].program, ended.end, std::chrono::steady_clock::now() - started);
        if (!ended.failure || told.failure) continue;
        if (!brokenPipe(ended.end)) told = std::move(ended);
        else if (!firstBrokenPipe) firstBrokenPipe = std::move(ended);
    }
    if (!told.failure && firstBrokenPipe) told = std::move(*firstBrokenPipe);
    result.end = told.end;
    result.failure = std::move(told.failure);
    return result;
}

}  // namespace zorvane::platform
