#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr const char* variables[] = {"PORT", "WHISPER_BINARY", "WHISPER_MODEL", "WHISPER_LANGUAGE"};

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
