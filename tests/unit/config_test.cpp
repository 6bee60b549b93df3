#include "config/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/os/cores.h"

namespace {

// Every variable a case sets, the lower-case twin and the one that is not read included.
constexpr const char* variables[] = {"PORT",          "WHISPER_BINARY",          "WHISPER_MODEL",
                                     "WHISPER_LANGUAGE", "WHISPER_MAX_CONCURRENCY", "WHISPER_MAX_WAITING",
                                     "TTS_MAX_CONCURRENCY", "TTS_MAX_WAITING",  "ZORVANE_API_KEY",
                                     "whisper_binary",   "MAX_AUDIO_SIZE",   "ZORVANE_READ_TIMEOUT",
                                     "ZORVANE_WRITE_TIMEOUT", "ZORVANE_IDLE_TIMEOUT", "ZORVANE_WYOMING_PORT"};

class ConfigLoad : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : variables) unsetenv(name);
    }
    void TearDown() override { SetUp(); }
};

using Fields = std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::string, std::string,
                          std::string, std::string, std::string>;

Fields fieldsOf(const zorvane::Config& cfg) {
    return {cfg.Port,   cfg.WhisperBinary,         cfg.WhisperModel,     cfg.WhisperLanguage,
            cfg.MaxAudioSize, cfg.APIKey, cfg.WhisperMaxConcurrency, cfg.WhisperMaxWaiting,
            cfg.TTSMaxConcurrency, cfg.TTSMaxWaiting};
}

}  // namespace

TEST_F(ConfigLoad, EachVariableIsKeptExactlyAndUnsetOrEmptyTakesTheDefault) {
    const Fields defaults = {"8093", "./whisper.cpp/main", "./whisper.cpp/models/ggml-small.bin", "zh", 10485760, "",
                             "", "", "", ""};
    std::vector<std::pair<const char*, const char*>> allEmpty;
    for (const char* name : variables) allEmpty.emplace_back(name, "");
    struct Case {
        const char* title;
        std::vector<std::pair<const char*, const char*>> environment;
        Fields expected;
    };
    const Case cases[] = {
        {"unset", {}, defaults},
        {"empty", allEmpty, defaults},
        {"values as given, only upper-case names, the cap not configurable",
         {{"PORT", " 9000 "}, {"WHISPER_LANGUAGE", "fr"}, {"whisper_binary", "/elsewhere"}, {"MAX_AUDIO_SIZE", "1"}},
         {" 9000 ", "./whisper.cpp/main", "./whisper.cpp/models/ggml-small.bin", "fr", 10485760, "", "", "", "", ""}},
        {"the key as given",
         {{"ZORVANE_API_KEY", " k3y "}},
         {"8093", "./whisper.cpp/main", "./whisper.cpp/models/ggml-small.bin", "zh", 10485760, " k3y ", "", "", "", ""}},
        {"the run limits as given",
         {{"WHISPER_MAX_CONCURRENCY", " auto"}, {"WHISPER_MAX_WAITING", "2 "}, {"TTS_MAX_CONCURRENCY", "auto "},
          {"TTS_MAX_WAITING", " 3"}},
         {"8093", "./whisper.cpp/main", "./whisper.cpp/models/ggml-small.bin", "zh", 10485760, "", " auto", "2 ",
          "auto ", " 3"}},
    };
    for (const auto& c : cases) {
        SetUp();
        for (const auto& [name, value] : c.environment) setenv(name, value, 1);
        EXPECT_EQ(fieldsOf(zorvane::Load()), c.expected) << c.title;
    }
}

TEST_F(ConfigLoad, TheTimeLimitsAreKeptAsGiven) {
    using Limits = std::tuple<std::string, std::string, std::string>;
    auto limitsOf = [](const zorvane::Config& cfg) { return Limits{cfg.ReadTimeout, cfg.WriteTimeout, cfg.IdleTimeout}; };
    EXPECT_EQ(limitsOf(zorvane::Load()), Limits("", "", ""));
    setenv("ZORVANE_READ_TIMEOUT", " 5", 1);
    setenv("ZORVANE_WRITE_TIMEOUT", "0", 1);
    setenv("ZORVANE_IDLE_TIMEOUT", "1.5", 1);
    EXPECT_EQ(limitsOf(zorvane::Load()), Limits(" 5", "0", "1.5"));
}

// Whole seconds only; anything else refused (callers then take the default).
TEST(TimeLimitSetting, EachTextMeansItsSecondsOrIsRefused) {
    using std::chrono::seconds;
    const std::pair<const char*, std::optional<seconds>> cases[] = {
        {"", seconds(60)},  {"0", seconds(0)},    {"1", seconds(1)},  {"075", seconds(75)},
        {"86400", seconds(86400)}, {"1.5", {}},   {"1s", {}},         {" 1", {}},
        {"-1", {}},         {"+1", {}},           {"never", {}},      {"99999999999", {}},
    };
    for (const auto& [text, limit] : cases) {
        auto parsed = zorvane::parseTimeLimit(text, seconds(60));
        EXPECT_EQ(parsed ? std::optional(*parsed) : std::nullopt, limit) << "'" << text << "'";
    }
}

TEST_F(ConfigLoad, TheWyomingPortIsKeptAsGiven) {
    EXPECT_EQ(zorvane::Load().WyomingPort, "");
    setenv("ZORVANE_WYOMING_PORT", " 10300", 1);
    EXPECT_EQ(zorvane::Load().WyomingPort, " 10300");
}

// Empty is no listener, digits naming a port that port, anything else refused (callers then
// start no listener).
TEST(WyomingPortSetting, EachTextMeansItsPortOrNoneOrIsRefused) {
    using Port = std::optional<std::uint16_t>;
    const std::pair<const char*, std::optional<Port>> cases[] = {
        {"", Port()},     {"10300", Port(10300)}, {"1", Port(1)},   {"65535", Port(65535)}, {"010300", Port(10300)},
        {"0", {}},        {"65536", {}},          {"99999999999", {}}, {" 10300", {}},      {"10300 ", {}},
        {"+10300", {}},   {"-1", {}},             {"wyoming", {}},  {"10300/tcp", {}},
    };
    for (const auto& [text, port] : cases) {
        auto parsed = zorvane::parseWyomingPort(text);
        EXPECT_EQ(parsed ? std::optional<Port>(*parsed) : std::nullopt, port) << "'" << text << "'";
    }
}

TEST(WhisperEngineSetting, EachTextMeansItsEngineOrIsRefused) {
    using zorvane::WhisperEngine;
    const std::pair<const char*, std::optional<WhisperEngine>> engines[] = {
        {"", WhisperEngine::program}, {"program", WhisperEngine::program}, {"library", WhisperEngine::library},
        {"Library", {}},              {" library", {}},                    {"resident", {}},
    };
    for (const auto& [text, engine] : engines) {
        auto parsed = zorvane::parseWhisperEngine(text);
        EXPECT_EQ(parsed ? std::optional<WhisperEngine>(*parsed) : std::nullopt, engine) << "'" << text << "'";
    }
    using Keep = std::optional<std::chrono::seconds>;
    const std::pair<const char*, std::optional<Keep>> keeps[] = {
        {"", Keep()}, {"300", Keep(std::chrono::seconds(300))}, {"0", {}}, {"5m", {}}, {"-1", {}}, {"1.5", {}},
    };
    for (const auto& [text, keep] : keeps) {
        auto parsed = zorvane::parseKeepLoaded(text);
        EXPECT_EQ(parsed ? std::optional<Keep>(*parsed) : std::nullopt, keep) << "'" << text << "'";
    }
}

// The cores shared among the runs at once, rounded up, at most the whisper program's 4; a given
// count from 1 wins.
TEST(WhisperThreads, TheRuleSharesTheCoresAmongTheRunsAndAGivenCountWins) {
    const std::tuple<unsigned, unsigned, unsigned> rules[] = {
        {1, 15, 4}, {4, 15, 4}, {5, 15, 3}, {8, 15, 2}, {16, 15, 1}, {2, 2, 1}, {1, 2, 2}, {3, 1, 1}, {2, 64, 4},
    };
    for (const auto& [limit, cores, threads] : rules)
        EXPECT_EQ(zorvane::threadsPerRun(limit, cores), threads) << limit << " runs on " << cores << " cores";
    using Given = std::optional<unsigned>;
    const std::pair<const char*, std::optional<Given>> texts[] = {
        {"", Given()}, {"2", Given(2)}, {"16", Given(16)}, {"0", {}}, {"-1", {}}, {"two", {}}, {" 2", {}},
    };
    for (const auto& [text, given] : texts) {
        auto parsed = zorvane::parseThreads(text);
        EXPECT_EQ(parsed ? std::optional<Given>(*parsed) : std::nullopt, given) << "'" << text << "'";
    }
}

// Both settings: a decimal count or their own words, anything else refused (callers then take
// no limit or the default bound).
TEST(RunLimitSetting, EachTextMeansItsValueOrIsRefused) {
    using Parse = zorvane::platform::Result<unsigned> (*)(std::string_view, unsigned);
    const Parse runs = zorvane::parseRunLimit;      // given what "auto" means
    const Parse waiting = zorvane::parseWaitingLimit;  // given the run limit
    struct Case {
        Parse parse;
        const char* text;
        unsigned given;
        std::optional<unsigned> value;  // nullopt: refused
    };
    const Case cases[] = {
        {runs, "", 16, 0u},        {runs, "0", 16, 0u},       {runs, "4", 16, 4u},        {runs, "007", 16, 7u},
        {runs, "auto", 16, 16u},   {runs, "auto", 3, 3u},     {runs, "AUTO", 16, {}},     {runs, " 4", 16, {}},
        {runs, "4 ", 16, {}},      {runs, "-1", 16, {}},
        {runs, "+4", 16, {}},      {runs, "2.5", 16, {}},     {runs, "four", 16, {}},     {runs, "99999999999", 16, {}},
        {waiting, "", 1, 16u},     {waiting, "", 3, 48u},     {waiting, "", 4294967295u, 4294967295u},
        {waiting, "0", 2, 0u},     {waiting, "2", 1, 2u},     {waiting, "0100", 4, 100u}, {waiting, "auto", 4, {}},
        {waiting, " 2", 1, {}},    {waiting, "-1", 1, {}},    {waiting, "1.5", 1, {}},    {waiting, "many", 1, {}},
        {waiting, "99999999999", 1, {}},
    };
    for (const auto& c : cases) {
        auto value = c.parse(c.text, c.given);
        EXPECT_EQ(value ? std::optional(*value) : std::nullopt, c.value)
            << (c.parse == runs ? "runs" : "waiting") << " '" << c.text << "' given " << c.given;
    }
}

// A quarter of the cores, to the nearest whole number (halves up), never less than one.
TEST(RunLimitSetting, WhisperAutoIsAQuarterOfTheCoresRounded) {
    const std::pair<unsigned, unsigned> cases[] = {
        {1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 2}, {7, 2}, {9, 2}, {10, 3}, {14, 4}, {15, 4}, {16, 4}, {17, 4}, {18, 5}, {64, 16},
    };
    for (const auto& [cores, limit] : cases) EXPECT_EQ(zorvane::quarterOfCores(cores), limit) << cores << " cores";
}

// Each engine reads its own pair of variables; "auto" is a quarter of the cores for whisper and
// every core for synthesis, and a value that means nothing is no limit or the default bound.
TEST(RunLimitSetting, EachEngineRunsUnderItsOwnPair) {
    const unsigned cores = zorvane::platform::usableCores();
    using Setting = zorvane::RunLimitSetting (*)(const zorvane::Config&);
    const Setting whisper = zorvane::whisperRunSetting;
    const Setting synthesis = zorvane::synthesisRunSetting;
    struct Case {
        Setting setting;
        const char* concurrency;
        const char* waiting;
        unsigned runs;
        unsigned waitingBound;
    };
    const Case cases[] = {
        {.setting = whisper, .concurrency = "auto", .waiting = "", .runs = zorvane::quarterOfCores(cores),
         .waitingBound = 16 * zorvane::quarterOfCores(cores)},
        {.setting = synthesis, .concurrency = "auto", .waiting = "", .runs = cores, .waitingBound = 16 * cores},
        {.setting = synthesis, .concurrency = "2", .waiting = "1", .runs = 2, .waitingBound = 1},
        {.setting = synthesis, .concurrency = "2", .waiting = "soon", .runs = 2, .waitingBound = 32},
        {.setting = synthesis, .concurrency = "", .waiting = "", .runs = 0, .waitingBound = 0},
        {.setting = synthesis, .concurrency = "many", .waiting = "3", .runs = 0, .waitingBound = 3},
    };
    for (const auto& c : cases) {
        const bool forWhisper = c.setting == whisper;
        zorvane::Config cfg;
        (forWhisper ? cfg.WhisperMaxConcurrency : cfg.TTSMaxConcurrency) = c.concurrency;
        (forWhisper ? cfg.WhisperMaxWaiting : cfg.TTSMaxWaiting) = c.waiting;
        // The other engine's pair says something else, which must not count.
        (forWhisper ? cfg.TTSMaxConcurrency : cfg.WhisperMaxConcurrency) = "7";
        const auto bounds = zorvane::runBounds(c.setting(cfg));
        EXPECT_EQ(std::pair(bounds.runs, bounds.waiting), std::pair(c.runs, c.waitingBound))
            << (forWhisper ? "whisper" : "synthesis") << " '" << c.concurrency << "' '" << c.waiting << "'";
    }
}
