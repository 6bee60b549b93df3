#include "service/speech.h"

#include <gtest/gtest.h>

#include <set>

#include "handler/openai/voices.h"
#include "service/silent_wav.h"
#include "temp_paths.h"

using namespace zorvane;

TEST(Speech, SpeedBecomesAnAtempoChainWithinTheFiltersRange) {
    const std::pair<double, std::string> cases[] = {
        {1.0, ""},
        {2.0, "atempo=2"},
        {0.5, "atempo=0.5"},
        {1.25, "atempo=1.25"},
        {4.0, "atempo=2,atempo=2"},
        {3.0, "atempo=2,atempo=1.5"},
        {0.25, "atempo=0.5,atempo=0.5"},
        {0.3, "atempo=0.5,atempo=0.6"},
    };
    for (const auto& [speed, chain] : cases) EXPECT_EQ(atempoFilter(speed), chain) << speed;
}

TEST(OpenAIVoices, MappedNamesDependOnTheProgramAndOtherNamesPassThrough) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"alloy", "edge-tts", "en-US-AvaMultilingualNeural"},
        {"alloy", "espeak-ng", "en-us+f3"},
        {"onyx", "espeak-ng", "en-us+m7"},
        {"cedar", "edge-tts", "en-US-AndrewNeural"},
        {"zh-CN-YunxiNeural", "edge-tts", "zh-CN-YunxiNeural"},
        {"zh-CN-YunxiNeural", "espeak-ng", "zh-CN-YunxiNeural"},
        {"Alloy", "edge-tts", "Alloy"},
        {"Alloy", "espeak-ng", "Alloy"},
        {"alloy", "another-program", "alloy"},
    };
    for (const auto& [requested, program, voice] : cases)
        EXPECT_EQ(mappedVoiceFor(requested, program), voice) << requested << " on " << program;
}

TEST(OpenAIVoices, EachNameIsADistinctVoiceOfEachProgram) {
    for (std::string_view program : {"edge-tts", "espeak-ng"}) {
        std::set<std::string> voices;
        for (std::string_view name : openAIVoiceNames()) {
            std::string voice = mappedVoiceFor(name, program);
            EXPECT_NE(voice, name) << program;
            EXPECT_TRUE(isVoiceName(voice)) << voice;
            voices.insert(voice);
        }
        EXPECT_EQ(voices.size(), openAIVoiceNames().size()) << program;
    }
}

namespace {

std::set<std::string> conversionFiles() { return tmpFilesStartingWith("tavrin-tts-convert"); }

// The pieces convertAudio hands on, joined.
zorvane::platform::Result<std::string> converted(std::string_view audio, std::string_view from,
                                                 const AudioContainer& to, double speed) {
    std::string joined;
    auto done = convertAudio("/tmp", audio, from, to, speed, [&joined](std::string_view piece) {
        joined += piece;
        return true;
    });
    if (!done) return zorvane::platform::fail(std::move(done.error()));
    return joined;
}

}  // namespace

TEST(AudioConversion, TheSilentWaveInEveryFormatLeavesNothingBehind) {
    SynthesisResult silence = silentWav();
    // Each speech name, the type its replies are sent as, and how the audio begins.
    const std::tuple<std::string_view, std::string_view, std::string_view> formats[] = {
        {"mp3", "audio/mpeg", ""}, {"opus", "audio/ogg", "OggS"}, {"aac", "audio/aac", "\xff"},
        {"flac", "audio/flac", "fLaC"}, {"wav", "audio/wav", "RIFF"}, {"pcm", "audio/pcm", ""}};
    for (const auto& [name, contentType, start] : formats) {
        const AudioContainer* format = speechContainerNamed(name);
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->contentType, contentType);
        auto audio = converted(silence.audioData, "wav", *format, 1.0);
        ASSERT_TRUE(audio.has_value()) << name << ": " << audio.error().message();
        EXPECT_TRUE(audio->starts_with(start)) << name;
    }
    for (const char* unknown : {"", "MP3", "ogg", "pcm16", "wave", "m4a", "webm"})
        EXPECT_EQ(speechContainerNamed(unknown), nullptr) << unknown;
    EXPECT_EQ(speechFormatList(), "mp3, opus, aac, flac, wav, pcm");

    const AudioContainer& pcm = *speechContainerNamed("pcm");
    // One second of 16-bit mono at 24 kHz, give or take the resampler's edge.
    auto raw = converted(silence.audioData, "wav", pcm, 1.0);
    ASSERT_TRUE(raw.has_value());
    EXPECT_NEAR(static_cast<double>(raw->size()), 48000.0, 200.0);
    auto faster = converted(silence.audioData, "wav", pcm, 4.0);
    ASSERT_TRUE(faster.has_value());
    // atempo drops part of its last window.
    EXPECT_NEAR(static_cast<double>(faster->size()), 12000.0, 1200.0);
    EXPECT_EQ(conversionFiles(), std::set<std::string>());
}

TEST(AudioConversion, AudioFfmpegCannotReadIsAnErrorAndLeavesNothingBehind) {
    auto before = conversionFiles();
    auto audio = converted("ID3fake-mp3-bytes", "mp3", *speechContainerNamed("wav"), 1.0);
    ASSERT_FALSE(audio.has_value());
    EXPECT_TRUE(audio.error().message().starts_with("音频转换失败: exit status ")) << audio.error().message();
    EXPECT_EQ(conversionFiles(), before);
}
