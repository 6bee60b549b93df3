#include "service/pcm_speech.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "own_process.h"
#include "tts_programs.h"

namespace {

using zorvane::PcmFormat;
using zorvane::platform::ErrorKind;
using zorvane::platform::Sink;

struct Spoken {
    zorvane::platform::Status status;
    std::vector<PcmFormat> formats;  // as told, in order
    std::vector<std::string> pieces;

    std::string joined() const {
        std::string all;
        for (const std::string& piece : pieces) all += piece;
        return all;
    }
};

constexpr std::string_view longText =
    "This sentence is long enough for the speaking program to write its samples in several pieces, "
    "one after another, while it is still speaking the rest of it.";

// A real MP3 for the edge-tts stand-in to write, and what ffmpeg decodes it to.
class PcmSpeech : public TTSPrograms {
protected:
    void SetUp() override {
        TTSPrograms::SetUp();
        ASSERT_TRUE(zorvane::platform::runProgram("/usr/bin/ffmpeg",
                                                  {"-v", "error", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:sample_rate=24000:duration=5", "-c:a",
                                                   "libmp3lame", "-b:a", "48k", mp3Path()},
                                                  {})
                        .ok());
        ::setenv("FAKE_EDGE_TTS_MEDIA", mp3Path().c_str(), 1);
    }

    void TearDown() override {
        ::unsetenv("FAKE_EDGE_TTS_MEDIA");
        TTSPrograms::TearDown();
    }

    std::string mp3Path() const { return (root_ / "speech.mp3").string(); }

    // edge-tts with what it needs: ffmpeg, and cat for the stand-in.
    void useEdgeTTS() {
        usePrograms(true, false);
        for (const char* program : {"ffmpeg", "cat"})
            std::filesystem::create_symlink(std::string("/usr/bin/") + program, bin() / program);
    }

    // Speaks and checks that the call left no temporary file and no child behind.
    Spoken speak(const std::string& text, const std::string& voice = "", bool stopAfterFirst = false) {
        auto before = ttsTempFiles();
        Spoken spoken;
        zorvane::TTSService service;
        spoken.status = zorvane::speakPcm(
            service, *service.JoinSynthesisLine(), text, voice,
            [&spoken](PcmFormat format) {
                EXPECT_TRUE(spoken.pieces.empty());
                spoken.formats.push_back(format);
            },
            [&spoken, stopAfterFirst](std::string_view piece) {
                spoken.pieces.emplace_back(piece);
                return !stopAfterFirst;
            });
        EXPECT_EQ(ttsTempFiles(), before) << text;
        EXPECT_EQ(childrenOfThisProcess(), std::vector<std::string>{}) << text;
        return spoken;
    }
};

// Byte for byte, told by sizes and the first difference rather than by the bytes.
testing::AssertionResult sameBytes(const std::string& got, const std::string& wanted) {
    auto [differs, _] = std::ranges::mismatch(got, wanted);
    if (got.size() == wanted.size() && differs == got.end()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.size() << " bytes, not " << wanted.size() << "; the first difference at "
                                       << (differs - got.begin());
}

// What a program writes to its standard output, run directly.
std::string outputOf(const std::string& program, const std::vector<std::string>& args) {
    std::string output;
    auto keep = [&output](std::string_view piece) {
        output += piece;
        return true;
    };
    auto ran = zorvane::platform::runProgram(program, args, {.out = Sink::capture, .err = Sink::null, .onOutput = keep});
    EXPECT_TRUE(ran.ok()) << program;
    return output;
}

}  // namespace

TEST_F(PcmSpeech, EspeakGivesItsWaveStreamWithoutTheHeader) {
    usePrograms(false, true);
    for (const auto& [voice, used] : {std::pair{"", "zh"}, std::pair{"en-us", "en-us"}}) {
        Spoken spoken = speak(std::string(longText), voice);
        ASSERT_TRUE(spoken.status) << spoken.status.error().message();
        EXPECT_EQ(spoken.formats, std::vector<PcmFormat>({{22050, 2, 1}})) << voice;
        EXPECT_GT(spoken.pieces.size(), 1u) << voice;
        for (const std::string& piece : spoken.pieces) EXPECT_EQ(piece.size() % 2, 0u) << voice;
        std::string wav = outputOf("espeak-ng", {"-v", used, "--stdout", "--", std::string(longText)});
        ASSERT_GT(wav.size(), 44u);
        EXPECT_TRUE(sameBytes(spoken.joined(), wav.substr(44))) << voice;
    }
}

TEST_F(PcmSpeech, EdgeTTSGivesItsMp3DecodedByFfmpegAtItsOwnRate) {
    useEdgeTTS();
    for (const auto& [voice, used] :
         {std::pair{"", "zh-CN-XiaoxiaoNeural"}, std::pair{"en-US-AriaNeural", "en-US-AriaNeural"}}) {
        Spoken spoken = speak("你好", voice);
        ASSERT_TRUE(spoken.status) << spoken.status.error().message();
        EXPECT_EQ(spoken.formats, std::vector<PcmFormat>({{24000, 2, 1}}));
        std::string decoded = outputOf("ffmpeg", {"-v", "error", "-i", mp3Path(), "-f", "s16le", "pipe:1"});
        EXPECT_TRUE(sameBytes(spoken.joined(), decoded));
        auto runs = takeEdgeTTSRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0][0], "--voice=" + std::string(used));
    }
}

TEST_F(PcmSpeech, WithoutAProgramItIsTheSecondOfSilence) {
    usePrograms(false, false);
    Spoken spoken = speak("你好");
    ASSERT_TRUE(spoken.status) << spoken.status.error().message();
    EXPECT_EQ(spoken.formats, std::vector<PcmFormat>({{16000, 2, 1}}));
    EXPECT_EQ(spoken.joined(), std::string(32000, '\0'));
}

TEST_F(PcmSpeech, AListenerThatSaysStopAfterOnePieceGetsNoMore) {
    for (bool edgeTTS : {false, true}) {
        edgeTTS ? useEdgeTTS() : usePrograms(false, true);
        Spoken spoken = speak(std::string(longText), "", true);
        ASSERT_TRUE(spoken.status) << edgeTTS << ": " << spoken.status.error().message();
        EXPECT_EQ(spoken.formats.size(), 1u) << edgeTTS;
        EXPECT_EQ(spoken.pieces.size(), 1u) << edgeTTS;
    }
}

TEST_F(PcmSpeech, FailuresAreTheEnginesAndTellNoFormat) {
    struct Case {
        const char* name;
        bool edgeTTS;
        std::string text;
        std::string voice;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"empty text", false, "", "", ErrorKind::badInput},
        {"a voice that is no name", false, "hello", "../en", ErrorKind::notFound},
        {"MP3 that ffmpeg cannot read", true, "hello", "", ErrorKind::failed},
    };
    for (const Case& c : cases) {
        c.edgeTTS ? useEdgeTTS() : usePrograms(false, true);
        if (c.edgeTTS) ::unsetenv("FAKE_EDGE_TTS_MEDIA");  // it writes bytes that are no MP3
        Spoken spoken = speak(c.text, c.voice);
        ASSERT_FALSE(spoken.status) << c.name;
        EXPECT_EQ(spoken.status.error().kind(), c.kind) << c.name << ": " << spoken.status.error().message();
        EXPECT_TRUE(spoken.formats.empty()) << c.name;
        EXPECT_TRUE(spoken.pieces.empty()) << c.name;
    }
}
