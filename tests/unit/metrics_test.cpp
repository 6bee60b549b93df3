#include "platform/metrics/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/os/process.h"

namespace {

using namespace std::chrono_literals;
namespace metrics = zorvane::platform::metrics;

// The value of the sample written exactly as `sample` (name and labels), 0 when absent.
double sampleValue(const std::string& sample) {
    std::string text = metrics::exposition({});
    std::size_t at = text.find("\n" + sample + " ");
    if (at == std::string::npos) return 0;
    return std::stod(text.substr(at + sample.size() + 2));
}

TEST(Metrics, RequestsCountedOnThreadsThatEndedAndThatRunAreSummed) {
    const std::string sample = R"(zorvane_http_requests_total{method="GET",route="/threads",status="200"})";
    std::vector<std::thread> ended;
    for (int i = 0; i < 4; ++i)
        ended.emplace_back([] {
            for (int n = 0; n < 1000; ++n) metrics::countRequest("/threads", "GET", 200, 1ms);
        });
    for (auto& thread : ended) thread.join();
    metrics::countRequest("/threads", "GET", 200, 1ms);
    EXPECT_EQ(sampleValue(sample), 4001);
}

TEST(Metrics, DurationsFallIntoTheirBucketsAndUnknownMethodsAreOther) {
    metrics::countRequest("/buckets", "BREW", 418, 3ms);
    metrics::countRequest("/buckets", "BREW", 418, 400s);
    const std::string labels = R"(method="other",route="/buckets",status="418")";
    const std::pair<const char*, double> cases[] = {{"0.0025", 0}, {"0.005", 1}, {"300", 1}, {"+Inf", 2}};
    for (const auto& [bound, count] : cases)
        EXPECT_EQ(sampleValue("zorvane_http_request_duration_seconds_bucket{" + labels + ",le=\"" + bound + "\"}"),
                  count)
            << bound;
    EXPECT_DOUBLE_EQ(sampleValue("zorvane_http_request_duration_seconds_sum{" + labels + "}"), 400.003);
}

TEST(Metrics, HeldLevelsFollowTheirHoldersAcrossMoves) {
    const std::string sample = "zorvane_whisper_waiting";
    double before = sampleValue(sample);
    {
        metrics::Held first(metrics::Level::whisperWaiting);
        metrics::Held moved(std::move(first));
        std::thread([&] { metrics::Held other(metrics::Level::whisperWaiting); }).join();
        EXPECT_EQ(sampleValue(sample), before + 1);
    }
    EXPECT_EQ(sampleValue(sample), before);
}

struct RunCase {
    const char* title;
    std::string program;
    std::vector<std::string> args;
    std::string label;
    const char* outcome;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.title; }

class ProgramRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgramRuns, AreCountedByProgramAndOutcome) {
    const RunCase& run = GetParam();
    const std::string sample =
        R"(zorvane_program_runs_total{outcome=")" + std::string(run.outcome) + R"(",program=")" + run.label + "\"}";
    double before = sampleValue(sample);
    zorvane::platform::runProgram(run.program, run.args, {});
    EXPECT_EQ(sampleValue(sample), before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProgramRuns,
    ::testing::Values(RunCase{"ok", "true", {}, "true", "ok"}, RunCase{"failed", "false", {}, "false", "failed"},
                      RunCase{"killed", "sh", {"-c", "kill -9 $$"}, "sh", "killed"},
                      RunCase{"unknownName", "no-such-program-here", {}, "no-such-program-here", "not_found"},
                      RunCase{"missingPath", "/no/such/dir/prog", {}, "prog", "not_found"},
                      RunCase{"notExecutable", "/dev/null", {}, "null", "failed"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(Metrics, ANamedProgramGoesByItsLabel) {
    metrics::nameProgram("/opt/whisper/bin/main", "whisper");
    metrics::countProgramRun("/opt/whisper/bin/main", metrics::RunOutcome::ok, 2s);
    EXPECT_GE(sampleValue(R"(zorvane_program_runs_total{outcome="ok",program="whisper"})"), 1);
}

TEST(Metrics, TheExpositionCarriesTheProcessAndTheBuild) {
    std::string text = metrics::exposition({{"zorvane_test_ready", "For the test.", "part", {{"a", 1}, {"b", 0}}}});
    for (const char* line : {"\nzorvane_test_ready{part=\"a\"} 1\n", "\nzorvane_test_ready{part=\"b\"} 0\n",
                             "\n# TYPE process_cpu_seconds_total counter\n", "\nzorvane_build_info{version=\""})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_GT(sampleValue("process_resident_memory_bytes"), 1 << 20);
    EXPECT_GE(sampleValue("process_threads"), 1);
    EXPECT_GT(sampleValue("process_max_fds"), sampleValue("process_open_fds"));
    EXPECT_GT(sampleValue("process_start_time_seconds"), 1.7e9);
}

TEST(Metrics, SynthesizedTextCountsCharactersNotBytes) {
    double before = sampleValue("zorvane_synthesized_characters_total");
    metrics::countSynthesizedText("你好 a");
    EXPECT_EQ(sampleValue("zorvane_synthesized_characters_total"), before + 4);
}

}  // namespace
