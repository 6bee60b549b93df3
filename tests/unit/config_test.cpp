#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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

TEST(RunLimitSetting, EachTextMeansItsLimitOrIsRefused) {
    struct Case {
        const char* text;
        unsigned cores;
        std::optional<unsigned> limit;  // nullopt: refused, so no limit
    };
    const Case cases[] = {
        {"", 16, 0u},         {"0", 16, 0u},          {"4", 16, 4u},          {"007", 16, 7u},
        {"AUTO", 16, {}},     {" 4", 16, {}},         {"4 ", 16, {}},         {"-1", 16, {}},
        {"+4", 16, {}},       {"2.5", 16, {}},        {"four", 16, {}},       {"99999999999", 16, {}},
    };
    for (const auto& c : cases) {
        auto limit = zorvane::parseRunLimit(c.text, c.cores);
        EXPECT_EQ(limit ? std::optional(*limit) : std::nullopt, c.limit) << '"' << c.text << "\" on " << c.cores;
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

TEST(WaitingLimitSetting, EachTextMeansItsBoundOrIsRefused) {
    struct Case {
        const char* text;
        unsigned runLimit;
        std::optional<unsigned> bound;  // nullopt: refused, so the default
    };
    const Case cases[] = {
        {"", 1, 16u},     {"", 3, 48u},       {"", 4294967295u, 4294967295u}, {"0", 2, 0u},
        {"2", 1, 2u},     {"0100", 4, 100u},  {"auto", 4, {}},                {" 2", 1, {}},
        {"-1", 1, {}},    {"1.5", 1, {}},     {"many", 1, {}},                {"99999999999", 1, {}},
    };
    for (const auto& c : cases) {
        auto bound = zorvane::parseWaitingLimit(c.text, c.runLimit);
        EXPECT_EQ(bound ? std::optional(*bound) : std::nullopt, c.bound) << '"' << c.text << "\" under " << c.runLimit;
    }
}

TEST_F(ConfigLoad, TheRunLimitsAreReadAsGiven) {
    setenv("WHISPER_MAX_CONCURRENCY", " auto", 1);
    setenv("WHISPER_MAX_WAITING", "2 ", 1);
    zorvane::Config cfg = zorvane::Load();
    EXPECT_EQ(cfg.WhisperMaxConcurrency, " auto");
    EXPECT_EQ(cfg.WhisperMaxWaiting, "2 ");
}
