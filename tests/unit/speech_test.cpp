#include "service/speech.h"

#include <gtest/gtest.h>

#include <set>

#include "temp_paths.h"

using namespace zorvane;

TEST(Speech, SpeedBecomesEdgeTTSRate) {
    const std::pair<double, std::string> cases[] = {
        {1.0, "+0%"}, {0.25, "-75%"}, {4.0, "+300%"}, {1.5, "+50%"}, {0.999, "+0%"}, {1.234, "+23%"}, {0.5, "-50%"}};
    for (const auto& [speed, rate] : cases) EXPECT_EQ(edgeTTSRate(speed), rate) << speed;
}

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

TEST(Speech, MappedVoicesDependOnTheEngineAndOtherNamesPassThrough) {
    EXPECT_EQ(voiceFor("alloy", SynthesisEngine::edgeTTS), "en-US-AvaMultilingualNeural");
    EXPECT_EQ(voiceFor("alloy", SynthesisEngine::espeak), "en-us+f3");
    EXPECT_EQ(voiceFor("onyx", SynthesisEngine::espeak), "en-us+m7");
    for (auto engine : {SynthesisEngine::edgeTTS, SynthesisEngine::espeak}) {
        EXPECT_EQ(voiceFor("zh-CN-YunxiNeural", engine), "zh-CN-YunxiNeural");
        EXPECT_EQ(voiceFor("Alloy", engine), "Alloy");
    }
}

TEST(Speech, TheVoiceTableNamesThirteenDistinctVoices) {
    std::set<std::string_view> names, edge, espeak;
    for (const auto& voice : MappedVoices) {
        names.insert(voice.name);
        edge.insert(voice.edgeTTS);
        espeak.insert(voice.espeak);
    }
    EXPECT_EQ(names, (std::set<std::string_view>{"alloy", "ash", "ballad", "coral", "echo", "fable", "onyx", "nova",
                                                 "sage", "shimmer", "verse", "marin", "cedar"}));
    EXPECT_EQ(edge.size(), 13u);
    EXPECT_EQ(espeak.size(), 13u);
}

TEST(Speech, TheEnginesRefusalOfAVoiceIsToldFromOtherFailures) {
    const std::pair<std::string, bool> cases[] = {
        {"espeak-ng 合成失败: exit status 1\n输出: Error: The specified espeak-ng voice does not exist.\n", true},
        {"edge-tts 合成失败: exit status 1\n输出: ValueError: Invalid voice 'nosuch'.\n", true},
        {"espeak-ng 合成失败: exit status 1\n输出: ", false},
        {"读取合成的音频失败: open /tmp/x: No such file or directory", false},
    };
    for (const auto& [message, unknownVoice] : cases)
        EXPECT_EQ(isUnknownVoice(zorvane::platform::Error(message)), unknownVoice) << message;
}

TEST(Speech, FormatsAndTheirContentTypes) {
    const std::tuple<std::string, AudioFormat, std::string> cases[] = {
        {"mp3", AudioFormat::mp3, "audio/mpeg"}, {"opus", AudioFormat::opus, "audio/ogg"},
        {"aac", AudioFormat::aac, "audio/aac"},  {"flac", AudioFormat::flac, "audio/flac"},
        {"wav", AudioFormat::wav, "audio/wav"},  {"pcm", AudioFormat::pcm, "audio/pcm"},
    };
    for (const auto& [name, format, contentType] : cases) {
        EXPECT_EQ(audioFormatNamed(name), format) << name;
        EXPECT_EQ(formatToken(format), name);
        EXPECT_EQ(contentTypeOf(format), contentType);
    }
    for (const char* unknown : {"", "MP3", "ogg", "pcm16", "wave"}) EXPECT_FALSE(audioFormatNamed(unknown)) << unknown;
}

namespace {

std::set<std::string> conversionFiles() { return tmpFilesStartingWith("tavrin-tts-convert"); }

// The pieces convertAudio hands on, joined.
zorvane::platform::Result<std::string> converted(std::string_view audio, std::string_view from, AudioFormat to,
                                                 double speed) {
    std::string joined;
    auto done = convertAudio(audio, from, to, speed, [&joined](std::string_view piece) {
        joined += piece;
        return true;
    });
    if (!done) return zorvane::platform::fail(std::move(done.error()));
    return joined;
}

}  // namespace

TEST(AudioConversion, TheSilentWaveInEveryFormatLeavesNothingBehind) {
    auto silence = TTSService().synthesizeFallback();
    ASSERT_TRUE(silence.has_value());
    const std::pair<AudioFormat, std::string_view> magic[] = {
        {AudioFormat::mp3, ""}, {AudioFormat::opus, "OggS"}, {AudioFormat::aac, "\xff"},
        {AudioFormat::flac, "fLaC"}, {AudioFormat::wav, "RIFF"}};
    for (const auto& [format, start] : magic) {
        auto audio = converted(silence->audioData, "wav", format, 1.0);
        ASSERT_TRUE(audio.has_value()) << formatToken(format) << ": " << audio.error().message();
        EXPECT_TRUE(audio->starts_with(start)) << formatToken(format);
    }
    // One second of 16-bit mono at 24 kHz, give or take the resampler's edge.
    auto pcm = converted(silence->audioData, "wav", AudioFormat::pcm, 1.0);
    ASSERT_TRUE(pcm.has_value());
    EXPECT_NEAR(static_cast<double>(pcm->size()), 48000.0, 200.0);
    auto faster = converted(silence->audioData, "wav", AudioFormat::pcm, 4.0);
    ASSERT_TRUE(faster.has_value());
    // atempo drops part of its last window.
    EXPECT_NEAR(static_cast<double>(faster->size()), 12000.0, 1200.0);
    EXPECT_EQ(conversionFiles(), std::set<std::string>());
}

TEST(AudioConversion, AudioFfmpegCannotReadIsAnErrorAndLeavesNothingBehind) {
    auto before = conversionFiles();
    auto audio = converted("ID3fake-mp3-bytes", "mp3", AudioFormat::wav, 1.0);
    ASSERT_FALSE(audio.has_value());
    EXPECT_TRUE(audio.error().message().starts_with("音频转换失败: exit status ")) << audio.error().message();
    EXPECT_EQ(conversionFiles(), before);
}
