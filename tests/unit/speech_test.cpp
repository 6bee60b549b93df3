#include "service/speech.h"

#include <gtest/gtest.h>

#include <set>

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

TEST(Speech, TheVoiceTableNamesElevenDistinctVoices) {
    std::set<std::string_view> names, edge, espeak;
    for (const auto& voice : MappedVoices) {
        names.insert(voice.name);
        edge.insert(voice.edgeTTS);
        espeak.insert(voice.espeak);
    }
    EXPECT_EQ(names, (std::set<std::string_view>{"alloy", "ash", "ballad", "coral", "echo", "fable", "onyx", "nova",
                                                 "sage", "shimmer", "verse"}));
    EXPECT_EQ(edge.size(), 11u);
    EXPECT_EQ(espeak.size(), 11u);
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
