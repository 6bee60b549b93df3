#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

constexpr const char* variables[] = {"PORT", "WHISPER_BINARY", "WHISPER_MODEL", "WHISPER_LANGUAGE",
                                     "WHISPER_MAX_CONCURRENCY", "WHISPER_MAX_WAITING"};

class ConfigLoad : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : variables) unsetenv(name);
    }
    void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(ConfigLoad, UnsetAndEmptyVariablesTakeTheDefaults) {
    for (bool empty : {false, true}) {
        if (empty)
            for (const char* name : variables) setenv(name, "", 1);
        zorvane::Config cfg = zorvane::Load();
        EXPECT_EQ(cfg.Port, "8093");
        EXPECT_EQ(cfg.WhisperBinary, "./whisper.cpp/main");
        EXPECT_EQ(cfg.WhisperModel, "./whisper.cpp/models/ggml-small.bin");
        EXPECT_EQ(cfg.WhisperLanguage, "zh");
        EXPECT_EQ(cfg.MaxAudioSize, 10485760);
        EXPECT_EQ(cfg.WhisperMaxConcurrency, "");
        EXPECT_EQ(cfg.WhisperMaxWaiting, "");
    }
}

TEST_F(ConfigLoad, ValuesAreKeptExactlyAndOnlyUpperCaseNamesCount) {
    setenv("PORT", " 9000 ", 1);
    setenv("WHISPER_LANGUAGE", "fr", 1);
    setenv("whisper_binary", "/elsewhere", 1);
    setenv("MAX_AUDIO_SIZE", "1", 1);
    zorvane::Config cfg = zorvane::Load();
    EXPECT_EQ(cfg.Port, " 9000 ");
    EXPECT_EQ(cfg.WhisperLanguage, "fr");
    EXPECT_EQ(cfg.WhisperBinary, "./whisper.cpp/main");
    EXPECT_EQ(cfg.MaxAudioSize, 10485760);
    unsetenv("whisper_binary");
    unsetenv("MAX_AUDIO_SIZE");
}

TEST_F(ConfigLoad, TheAPIKeyIsOptionalAndKeptExactly) {
    unsetenv("ZORVANE_API_KEY");
    EXPECT_EQ(zorvane::Load().APIKey, "");
    setenv("ZORVANE_API_KEY", "", 1);
    EXPECT_EQ(zorvane::Load().APIKey, "");
    setenv("ZORVANE_API_KEY", " k3y ", 1);
    EXPECT_EQ(zorvane::Load().APIKey, " k3y ");
    unsetenv("ZORVANE_API_KEY");
}

// Both settings: a decimal count or their own words, anything else refused (callers then take
// no limit or the default bound).
TEST(RunLimitSetting, EachTextMeansItsValueOrIsRefused) {
    using Parse = zorvane::platform::Result<unsigned> (*)(std::string_view, unsigned);
    const Parse runs = zorvane::parseRunLimit;      // given the cores
    const Parse waiting = zorvane::parseWaitingLimit;  // given the run limit
    struct Case {
        Parse parse;
        const char* text;
        unsigned given;
        std::optional<unsigned> value;  // nullopt: refused
    };
    const Case cases[] = {
        {runs, "", 16, 0u},        {runs, "0", 16, 0u},       {runs, "4", 16, 4u},        {runs, "007", 16, 7u},
        {runs, "AUTO", 16, {}},    {runs, " 4", 16, {}},      {runs, "4 ", 16, {}},       {runs, "-1", 16, {}},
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
TEST(RunLimitSetting, AutoIsAQuarterOfTheCoresRounded) {
    const std::pair<unsigned, unsigned> cases[] = {
        {1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 2}, {7, 2}, {9, 2}, {10, 3}, {14, 4}, {15, 4}, {16, 4}, {17, 4}, {18, 5}, {64, 16},
    };
    for (const auto& [cores, limit] : cases) {
        auto parsed = zorvane::parseRunLimit("auto", cores);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, limit) << cores << " cores";
    }
}

TEST_F(ConfigLoad, TheRunLimitsAreReadAsGiven) {
    setenv("WHISPER_MAX_CONCURRENCY", " auto", 1);
    setenv("WHISPER_MAX_WAITING", "2 ", 1);
    zorvane::Config cfg = zorvane::Load();
    EXPECT_EQ(cfg.WhisperMaxConcurrency, " auto");
    EXPECT_EQ(cfg.WhisperMaxWaiting, "2 ");
}
