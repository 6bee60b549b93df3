#include "platform/os/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/files.h"

namespace {

using namespace std::string_literals;
using zorvane::platform::Descriptor;
using zorvane::platform::Ending;
using zorvane::platform::readWholeFile;
using zorvane::platform::RemoveOnExit;
using zorvane::platform::RunEnd;
using zorvane::platform::runProgram;
using zorvane::platform::Sink;
using zorvane::platform::Streams;
using zorvane::platform::TempFile;

void expectNoChildLeft() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

struct RunCase {
    const char* title;
    std::string program;
    std::vector<std::string> args;
    Streams streams;
    std::string output;
    std::string failure;  // empty: success
    RunEnd end;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.title; }

class RunProgram : public testing::TestWithParam<RunCase> {};

TEST_P(RunProgram, GivesOutputAndOutcome) {
    const RunCase& c = GetParam();
    auto result = runProgram(c.program, c.args, c.streams);
    EXPECT_EQ(result.output, c.output);
    if (c.failure.empty()) {
        EXPECT_TRUE(result.ok()) << result.failure->message();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure->message(), c.failure);
    }
    EXPECT_EQ(result.end, c.end);
    expectNoChildLeft();
}

const Streams outOnly{Sink::capture, Sink::null};
const Streams errOnly{Sink::null, Sink::capture};
const Streams both{Sink::capture, Sink::capture};
const Streams neither{Sink::null, Sink::null};

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgram,
    testing::Values(
        RunCase{"ArgumentsArriveAsGiven", "printf", {"[%s]\\n", "-n", "two words \xc3\xbc\xff", ""}, outOnly,
                "[-n]\n[two words \xc3\xbc\xff]\n[]\n", "", {Ending::exited, 0}},
        RunCase{"ArgumentZeroIsTheNameAsGiven", "cat", {"/proc/self/cmdline"}, outOnly,
                "cat\0/proc/self/cmdline\0"s, "", {Ending::exited, 0}},
        RunCase{"StandardOutputAlone", "sh", {"-c", "echo out; echo err >&2"}, outOnly, "out\n", "",
                {Ending::exited, 0}},
        RunCase{"StandardErrorAlone", "sh", {"-c", "echo out; echo err >&2"}, errOnly, "err\n", "",
                {Ending::exited, 0}},
        RunCase{"BothStreamsInOrder", "/bin/sh", {"-c", "echo a; echo b >&2; echo c"}, both, "a\nb\nc\n", "",
                {Ending::exited, 0}},
        RunCase{"NullSinks", "sh", {"-c", "echo out; echo err >&2"}, neither, "", "", {Ending::exited, 0}},
        RunCase{"StandardInputIsEmpty", "cat", {}, both, "", "", {Ending::exited, 0}},
        RunCase{"ExitStatusKeepsOutput", "sh", {"-c", "echo partial; exit 3"}, outOnly, "partial\n", "exit status 3",
                {Ending::exited, 3}},
        RunCase{"FalseFails", "/bin/false", {}, both, "", "exit status 1", {Ending::exited, 1}},
        RunCase{"OutputPastItsFirst64KiBIsReadButNotKept", "sh",
                {"-c", "head -c 1048576 /dev/zero | tr '\\0' x; exit 2"}, both, std::string(64 * 1024, 'x'),
                "exit status 2", {Ending::exited, 2}},
        RunCase{"Killed", "sh", {"-c", "kill -KILL $$"}, both, "", "signal: killed", {Ending::killed, SIGKILL}},
        RunCase{"Aborted", "sh", {"-c", "kill -ABRT $$"}, both, "", "signal: aborted", {Ending::killed, SIGABRT}},
        RunCase{"NotOnPath", "zorvane-no-such-program", {}, both, "",
                "exec: \"zorvane-no-such-program\": executable file not found in $PATH", {Ending::notFound}},
        RunCase{"MissingPathWithSlash", "/nonexistent/zorvane-tool", {}, both, "",
                "fork/exec /nonexistent/zorvane-tool: No such file or directory", {Ending::notFound}}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.title); });

TEST(RunProgramStart, FileWithoutExecutePermissionFails) {
    auto script = TempFile::create(std::filesystem::temp_directory_path().string(), "zorvane-script-*");
    ASSERT_TRUE(script.has_value()) << script.error().message();
    RemoveOnExit removal(script->path());
    ASSERT_TRUE(script->writeAll("#!/bin/sh\necho never\n"));
    script->close();

    auto result = runProgram(script->path(), {}, both);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->message(), "fork/exec " + script->path() + ": Permission denied");
    EXPECT_EQ(result.end, RunEnd{Ending::notStarted});
    expectNoChildLeft();
}

TEST(RunProgramStart, AnArgumentHoldingNulStartsNothing) {
    std::string marker = std::filesystem::temp_directory_path() / ("zorvane-nul-" + std::to_string(::getpid()));
    RemoveOnExit removal(marker);
    for (std::vector<std::string> args : {std::vector<std::string>{"-c", "touch " + marker, "cut\0short"s},
                                          std::vector<std::string>{"-c", "touch " + marker + "\0"s}}) {
        auto result = runProgram("/bin/sh", args, both);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure->message(), "fork/exec /bin/sh: Invalid argument");
        EXPECT_EQ(result.end, RunEnd{Ending::notStarted});
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    expectNoChildLeft();
}

TEST(RunProgramStart, ChildSeesOnlyItsStandardDescriptors) {
    Descriptor inheritable(::open("/dev/null", O_RDONLY));  // no close-on-exec, like a service socket
    ASSERT_GE(inheritable.get(), 0);

    // The one descriptor past 2 is the directory ls itself reads.
    auto result = runProgram("ls", {"/proc/self/fd"}, outOnly);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.output, "0\n1\n2\n3\n");
}

TEST(RunProgramStart, ServiceStderrReachesTheServicesDescriptorTwo) {
    auto sink = TempFile::create(std::filesystem::temp_directory_path().string(), "zorvane-stderr-*");
    ASSERT_TRUE(sink.has_value()) << sink.error().message();
    RemoveOnExit removal(sink->path());

    Descriptor savedStderr(::dup(STDERR_FILENO));
    {
        Descriptor file(::open(sink->path().c_str(), O_WRONLY | O_CLOEXEC));
        ::dup2(file.get(), STDERR_FILENO);
    }
    auto result = runProgram("sh", {"-c", "echo out; echo err >&2"}, {Sink::serviceStderr, Sink::serviceStderr});
    ::dup2(savedStderr.get(), STDERR_FILENO);

    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readWholeFile(sink->path()).value_or("unreadable"), "out\nerr\n");
}

TEST(RunProgramStart, EnvironmentIsInherited) {
    ::setenv("ZORVANE_PROBE", "inherited value", 1);
    auto result = runProgram("sh", {"-c", "printf %s \"$ZORVANE_PROBE\""}, outOnly);
    ::unsetenv("ZORVANE_PROBE");
    EXPECT_EQ(result.output, "inherited value");
}

TEST(RunProgramStart, EnvironmentDefaultsAreAddedOnlyWhereNothingIsSet) {
    ::setenv("ZORVANE_SET", "the operator's", 1);
    auto result = zorvane::platform::runPipeline(
        {{.program = "sh",
          .args = {"-c", "printf %s \"$ZORVANE_SET $ZORVANE_UNSET\""},
          .environmentDefaults = {"ZORVANE_SET=default", "ZORVANE_UNSET=added"}}},
        outOnly);
    ::unsetenv("ZORVANE_SET");
    EXPECT_EQ(result.output, "the operator's added");
    EXPECT_EQ(::getenv("ZORVANE_UNSET"), nullptr);
    // Other programs get nothing of it.
    EXPECT_EQ(runProgram("sh", {"-c", "printf %s \"${ZORVANE_UNSET-none}\""}, outOnly).output, "none");
}

TEST(RunProgramStart, HiddenVariablesAreNotInherited) {
    ::setenv("ZORVANE_PROBE", "secret", 1);
    ::setenv("ZORVANE_KEPT", "kept", 1);
    zorvane::platform::hideFromPrograms({"ZORVANE_PROBE"});
    auto result = runProgram("sh", {"-c", "printf %s \"${ZORVANE_PROBE-none} $ZORVANE_KEPT\""}, outOnly);
    ::unsetenv("ZORVANE_KEPT");
    EXPECT_EQ(result.output, "none kept");
}

// The service blocks termination signals in its threads and ignores SIGPIPE; a child must start with neither.
TEST(RunProgramStart, ChildGetsDefaultSignalHandling) {
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    auto previousPipe = ::signal(SIGPIPE, SIG_IGN);

    struct SignalCase {
        const char* name;
        int number;
        const char* message;
    };
    for (auto [name, number, message] : {SignalCase{"TERM", SIGTERM, "signal: terminated"},
                                         SignalCase{"INT", SIGINT, "signal: interrupt"},
                                         SignalCase{"PIPE", SIGPIPE, "signal: broken pipe"}}) {
        auto result = runProgram("sh", {"-c", "kill -"s + name + " $$; exit 7"}, neither);
        EXPECT_EQ(result.ok() ? "success" : result.failure->message(), message) << name;
        EXPECT_EQ(result.end, (RunEnd{Ending::killed, number})) << name;
    }

    ::signal(SIGPIPE, previousPipe);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

// So that at shutdown a signal to the group reaches whatever the program started.
TEST(RunProgramStart, ChildLeadsAProcessGroupOfItsOwn) {
    auto result = runProgram("sh", {"-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"}, outOnly);
    ASSERT_TRUE(result.ok());
    auto lineFeed = result.output.find('\n');
    EXPECT_EQ(result.output.substr(0, lineFeed + 1), result.output.substr(lineFeed + 1)) << result.output;
    EXPECT_NE(result.output.substr(0, lineFeed), std::to_string(::getpgrp()));
}

TEST(RunProgramStart, ManyThreadsAtOnce) {
    constexpr int count = 16;
    std::vector<zorvane::platform::RunResult> results(count);
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&results, i] {
                results[i] = runProgram("sh", {"-c", "sleep 0.3; echo " + std::to_string(i)}, both);
            });
    }
    auto elapsed = std::chrono::steady_clock::now() - start;

    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(results[i].ok()) << i;
        EXPECT_EQ(results[i].output, std::to_string(i) + "\n");
    }
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    expectNoChildLeft();
}

}  // namespace
