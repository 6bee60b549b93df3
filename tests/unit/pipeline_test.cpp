#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace {

using zorvane::platform::Command;
using zorvane::platform::Ending;
using zorvane::platform::RunEnd;
using zorvane::platform::runPipeline;
using zorvane::platform::Sink;
using zorvane::platform::Streams;

void expectNoChildLeft() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

Command sh(std::string script) { return {"sh", {"-c", std::move(script)}}; }

struct PipelineCase {
    const char* title;
    std::vector<Command> commands;
    std::string output;
    std::string failure;  // empty: success
    RunEnd end;           // the one the failure is of
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.title; }

class RunPipeline : public testing::TestWithParam<PipelineCase> {};

TEST_P(RunPipeline, FeedsEachCommandTheOneBeforeAndTellsTheFailureThatMatters) {
    const PipelineCase& c = GetParam();
    auto result = runPipeline(c.commands, {Sink::capture, Sink::capture});
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.ok() ? "" : result.failure->message(), c.failure);
    EXPECT_EQ(result.end, c.end);
    expectNoChildLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunPipeline,
    testing::Values(
        PipelineCase{"ThreeStages", {sh("printf 'b\\na\\n'"), {"sort", {}}, {"tr", {"a-z", "A-Z"}}}, "A\nB\n", "",
                     {Ending::exited, 0}},
        PipelineCase{"EveryStagesStderrIsCaptured", {sh("echo early >&2; echo x"), sh("cat >/dev/null; echo late >&2")},
                     "early\nlate\n", "", {Ending::exited, 0}},
        PipelineCase{"AFailureOfItsOwnBeatsTheBrokenPipeItCauses",
                     {{"yes", {}}, sh("head -c 1 >/dev/null; exit 3")}, "", "exit status 3", {Ending::exited, 3}},
        PipelineCase{"AnEarlierStagesFailureIsTold", {sh("exit 4"), {"cat", {}}}, "", "exit status 4",
                     {Ending::exited, 4}},
        PipelineCase{"AMissingProgramRunsNothing",
                     {sh("echo never"), {"no-such-program-zorvane", {}}}, "",
                     "exec: \"no-such-program-zorvane\": executable file not found in $PATH", {Ending::notFound}}),
    [](const testing::TestParamInfo<PipelineCase>& info) { return info.param.title; });

TEST(RunPipelineOutput, IsHandedOnAsTheChildWritesIt) {
    std::vector<std::string> pieces;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    Streams streams{Sink::capture, Sink::null, [&](std::string_view piece) {
                        pieces.emplace_back(piece);
                        arrivals.push_back(std::chrono::steady_clock::now());
                        return true;
                    }};
    auto result = runPipeline({sh("echo one; sleep 0.3; echo two")}, streams);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(pieces, (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(200));
    EXPECT_EQ(result.output, "");
}

TEST(RunPipelineOutput, CapturedErrorsAreKeptApartFromWhatTheListenerGets) {
    std::string heard;
    Streams streams{Sink::capture, Sink::capture, [&](std::string_view piece) {
                        heard += piece;
                        return true;
                    }};
    // More of each than a pipe holds, so that reading one only would stall the other.
    auto result = runPipeline({sh("head -c 200000 /dev/zero | tr '\\0' o; head -c 100000 /dev/zero | tr '\\0' e >&2"),
                               sh("cat; echo late >&2")},
                              streams);
    ASSERT_TRUE(result.ok()) << result.failure->message();
    EXPECT_EQ(heard, std::string(200000, 'o'));
    EXPECT_EQ(result.output, std::string(64 * 1024, 'e'));
}

TEST(RunPipelineOutput, AListenerThatSaysStopEndsTheChildByABrokenPipe) {
    int calls = 0;
    Streams streams{Sink::capture, Sink::null, [&](std::string_view) { return ++calls < 2; }};
    auto result = runPipeline({sh("while :; do echo more; sleep 0.01; done")}, streams);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(result.ok() ? "" : result.failure->message(), "signal: broken pipe");
    EXPECT_EQ(result.end, (RunEnd{Ending::killed, SIGPIPE}));
    expectNoChildLeft();
}

TEST(RunPipelineOutput, AStopConditionKillsEveryProgramThoughNoneWrites) {
    // Quiet for far longer than the test runs: only the kill ends them.
    auto asked = 0;
    Streams streams{.out = Sink::capture, .err = Sink::null, .onOutput = [](std::string_view) { return true; },
                    .stopWhen = [&] { return ++asked == 3; }};
    auto result = runPipeline({sh("sleep 600"), sh("cat; sleep 600")}, streams);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(result.end, (RunEnd{Ending::killed, SIGKILL}));
    expectNoChildLeft();
}

}  // namespace
