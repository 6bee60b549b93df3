#include "service/tts_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "handler/native/engine_status_json.h"
#include "platform/os/files.h"
#include "service/speech.h"
#include "temp_paths.h"
#include "tts_programs.h"

namespace {

namespace fs = std::filesystem;
using zorvane::SynthesisResult;
using zorvane::TTSService;
using zorvane::platform::ErrorKind;
using zorvane::platform::Result;

using Args = std::vector<std::string>;

TEST_F(TTSPrograms, EngineChoiceAndStatus) {
    struct Case {
        bool edgeTTS;
        bool espeak;
        std::string format;
        std::string audioStart;
        std::size_t edgeTTSRuns;
        std::string status;
    };
    const Case cases[] = {
        {true, true, "mp3", "ID3fake-mp3-bytes", 1,
         R"j({"available":true,"builtin_voices":3,"default_voice":"zh-CN-XiaoxiaoNeural","edge_tts":true,"engine":"edge-tts","espeak_ng":true})j"},
        {true, false, "mp3", "ID3fake-mp3-bytes", 1,
         R"j({"available":true,"builtin_voices":3,"default_voice":"zh-CN-XiaoxiaoNeural","edge_tts":true,"engine":"edge-tts","espeak_ng":false})j"},
        {false, true, "wav", "RIFF", 0,
         R"j({"available":true,"builtin_voices":3,"default_voice":"zh-CN-XiaoxiaoNeural","edge_tts":false,"engine":"espeak-ng","espeak_ng":true})j"},
        {false, false, "wav", "RIFF", 0,
         R"j({"available":false,"builtin_voices":3,"default_voice":"zh-CN-XiaoxiaoNeural","edge_tts":false,"engine":"fallback (silent WAV)","espeak_ng":false})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "edge-tts " << c.edgeTTS << ", espeak-ng " << c.espeak);
        usePrograms(c.edgeTTS, c.espeak);
        TTSService tts;
        EXPECT_EQ(tts.IsAvailable(), c.edgeTTS || c.espeak);
        auto available = tts.CheckAvailable();
        EXPECT_EQ(available.has_value(), c.edgeTTS || c.espeak);
        if (!available) {
            EXPECT_EQ(available.error().message(), "TTS 引擎不可用，请安装 edge-tts (pip install edge-tts) 或 espeak-ng");
        }
        EXPECT_EQ(zorvane::synthesisStatusJson(tts.GetEngineStatus()).encode(), c.status);

        auto result = synthesize("你好", "", "+5%");
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->format, c.format);
        EXPECT_TRUE(result->audioData.starts_with(c.audioStart));
        EXPECT_EQ(takeEdgeTTSRuns().size(), c.edgeTTSRuns);
    }
}

TEST_F(TTSPrograms, EdgeTTSCommandLine) {
    struct Case {
        std::string text;
        std::string voice;
        std::string rate;
        Args firstFour;
    };
    const Case cases[] = {
        {"你好", "", "", {"--voice=zh-CN-XiaoxiaoNeural", "--rate=+0%", "--text=你好", "--write-media"}},
        {"-x two  words",
         "zh-CN-YunxiNeural",
         "-10%",
         {"--voice=zh-CN-YunxiNeural", "--rate=-10%", "--text=-x two  words", "--write-media"}},
        {"   ", "", "+20%", {"--voice=zh-CN-XiaoxiaoNeural", "--rate=+20%", "--text=   ", "--write-media"}},
    };
    usePrograms(true, false);
    for (const auto& c : cases) {
        auto result = synthesize(c.text, c.voice, c.rate);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->audioData, "ID3fake-mp3-bytes");
        EXPECT_EQ(result->format, "mp3");

        auto runs = takeEdgeTTSRuns();
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(runs[0].size(), 5u);
        EXPECT_EQ(Args(runs[0].begin(), runs[0].begin() + 4), c.firstFour);
        const std::string& output = runs[0][4];
        EXPECT_TRUE(output.starts_with("/tmp/tavrin-tts-output-") && output.ends_with(".mp3")) << output;
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(TTSPrograms, ASpeedIsTheRateOfAProgramThatTakesOneElseLeftToFfmpeg) {
    struct Case {
        bool edgeTTS;
        bool espeak;
        double speed;
        const char* program;  // asked for its voice; null: none is
        const char* rate;     // edge-tts's; null: it does not run
    };
    const Case cases[] = {
        {true, true, 1.0, "edge-tts", "--rate=+0%"},      {true, false, 0.25, "edge-tts", "--rate=-75%"},
        {true, false, 4.0, "edge-tts", "--rate=+300%"},   {true, false, 1.5, "edge-tts", "--rate=+50%"},
        {true, false, 0.999, "edge-tts", "--rate=+0%"},   {true, false, 1.234, "edge-tts", "--rate=+23%"},
        {true, false, 0.5, "edge-tts", "--rate=-50%"},    {false, true, 2.5, "espeak-ng", nullptr},
        {false, false, 0.5, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "edge-tts " << c.edgeTTS << ", espeak-ng " << c.espeak << ", " << c.speed);
        usePrograms(c.edgeTTS, c.espeak);
        fs::create_symlink("/usr/bin/ffmpeg", bin() / "ffmpeg");
        std::vector<std::string> asked;
        std::string audio;
        TTSService service;
        auto spoken = service.SynthesizeAtSpeed(
            *service.JoinSynthesisLine(), "你好",
            [&](std::string_view program) {
                asked.emplace_back(program);
                return std::string(program == "edge-tts" ? "en-US-GuyNeural" : "en-us+m7");
            },
            c.speed, *zorvane::speechContainerNamed("mp3"), [&audio](std::string_view piece) {
                audio += piece;
                return true;
            });
        ASSERT_TRUE(spoken) << spoken.error().message();
        EXPECT_EQ(asked, c.program ? std::vector<std::string>{c.program} : std::vector<std::string>{});
        auto runs = takeEdgeTTSRuns();
        if (!c.rate) {
            // ffmpeg made MP3 at the speed left to it.
            EXPECT_FALSE(audio.empty());
            EXPECT_TRUE(runs.empty());
            continue;
        }
        // What edge-tts wrote, untouched by ffmpeg, which could not read it.
        EXPECT_EQ(audio, "ID3fake-mp3-bytes");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(Args(runs[0].begin(), runs[0].begin() + 2), (Args{"--voice=en-US-GuyNeural", c.rate}));
    }
}

TEST(VoiceName, NamesPassAndPathsOrOptionsDoNot) {
    struct Case {
        const char* voice;
        bool name;
    };
    const Case cases[] = {
        {"", true},
        {"zh", true},
        {"cmn", true},
        {"en-us+f3", true},
        {"en-gb-x-gbclan", true},
        {"Chinese_(Mandarin)", true},
        {"zh-CN-XiaoxiaoNeural", true},
        {"en-US-AvaMultilingualNeural", true},
        {"alloy", true},
        {"a.b", true},
        {"zh-", true},
        {"../../../../etc/passwd", false},
        {"/etc/passwd", false},
        {"sit/cmn", false},
        {"gmw\\en", false},
        {"..", false},
        {"en..us", false},
        {".", false},
        {".hidden", false},
        {"-", false},
        {"-v", false},
        {"--list-voices", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zorvane::isVoiceName(c.voice), c.name) << c.voice;
}

TEST_F(TTSPrograms, VoiceThatIsNoNameFailsAsUnknownAndRunsNothing) {
    struct Case {
        bool edgeTTS;
        std::string voice;
        std::string message;
    };
    const Case cases[] = {
        {true, "../../../../etc/passwd", "edge-tts 合成失败: Invalid voice '../../../../etc/passwd'.\n输出: "},
        {true, "--list-voices", "edge-tts 合成失败: Invalid voice '--list-voices'.\n输出: "},
        {false, "../../../../etc/passwd",
         "espeak-ng 合成失败: The specified espeak-ng voice does not exist: ../../../../etc/passwd\n输出: "},
        {false, "-h", "espeak-ng 合成失败: The specified espeak-ng voice does not exist: -h\n输出: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voice);
        usePrograms(c.edgeTTS, true);
        auto result = synthesize("你好", c.voice);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().kind(), ErrorKind::notFound);
        EXPECT_TRUE(takeEdgeTTSRuns().empty());
    }
}

TEST_F(TTSPrograms, EspeakWritesWave) {
    usePrograms(false, true);
    // Without the end-of-options marker "-h" would print the help and write no audio.
    for (const char* text : {"你好", "-h"}) {
        auto result = synthesize(text, "", "-10%");
        ASSERT_TRUE(result) << text << ": " << result.error().message();
        EXPECT_EQ(result->format, "wav");
        const std::string& audio = result->audioData;
        EXPECT_GT(audio.size(), 44u) << text;
        EXPECT_EQ(audio.substr(0, 4), "RIFF") << text;
        EXPECT_EQ(audio.substr(8, 8), "WAVEfmt ") << text;
    }
}

// The voice was a name, but not one the program has: what it says tells the refusal from a failure.
TEST_F(TTSPrograms, AVoiceTheProgramDoesNotHaveFailsAsUnknown) {
    struct Case {
        bool edgeTTS;
        std::string message;
    };
    const Case cases[] = {
        {true, "edge-tts 合成失败: exit status 1\n输出: Traceback (most recent call last):\n"
               "ValueError: Invalid voice 'nosuchvoice'.\n"},
        {false, "espeak-ng 合成失败: exit status 1\n输出: "},
    };
    ::setenv("FAKE_EDGE_TTS_MODE", "novoice", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edgeTTS ? "edge-tts" : "espeak-ng");
        usePrograms(c.edgeTTS, true);
        auto result = synthesize("你好", "nosuchvoice");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
        EXPECT_FALSE(result.error().message().ends_with("输出: ")) << "the program's output is carried";
        EXPECT_EQ(result.error().kind(), ErrorKind::notFound);
        ASSERT_NE(result.error().cause(), nullptr);
        EXPECT_EQ(result.error().cause()->message(), "exit status 1");
        EXPECT_EQ(takeEdgeTTSRuns().size(), c.edgeTTS ? 1u : 0u);
    }
}

TEST_F(TTSPrograms, EdgeTTSFailureIsReturnedAsIs) {
    struct Case {
        const char* mode;
        bool espeak;
        std::string message;
        const char* cause;  // null: none
    };
    const Case cases[] = {
        {"fail", false, "edge-tts 合成失败: exit status 1\n输出: out-line\nerr-line\n", "exit status 1"},
        {"fail", true, "edge-tts 合成失败: exit status 1\n输出: out-line\nerr-line\n", "exit status 1"},
        {"empty", false, "edge-tts 生成的音频为空", nullptr},
        {"empty", true, "edge-tts 生成的音频为空", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << ", espeak-ng " << c.espeak);
        usePrograms(true, c.espeak);
        ::setenv("FAKE_EDGE_TTS_MODE", c.mode, 1);
        auto result = synthesize("你好");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().kind(), ErrorKind::failed);
        if (c.cause) {
            ASSERT_NE(result.error().cause(), nullptr);
            EXPECT_EQ(result.error().cause()->message(), c.cause);
        } else {
            EXPECT_EQ(result.error().cause(), nullptr);
        }
        auto runs = takeEdgeTTSRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_FALSE(fs::exists(runs[0].back()));
    }
}

// While one synthesis holds the only place (it is inside its listener), one more may wait and
// the next is refused at once; a waiter whose caller has left runs nothing, and the place is
// free again once the holder is done.
TEST_F(TTSPrograms, ALimitedEngineLetsOneRunOneWaitAndRefusesTheRest) {
    usePrograms(false, false);
    const TTSService service("/tmp", 1, 1);
    std::optional<Result<SynthesisResult>> waiterLeft;
    std::optional<Result<zorvane::RunLimit::Place>> refused;
    auto holding = service.SynthesizeAtSpeed(
        *service.JoinSynthesisLine(), "你好", [](std::string_view) { return std::string(); }, 1.0,
        *zorvane::speechContainerNamed("wav"), [&](std::string_view) {
            if (waiterLeft) return true;
            auto waiter = service.JoinSynthesisLine();
            refused.emplace(service.JoinSynthesisLine());
            if (waiter) waiterLeft = service.Synthesize(std::move(*waiter), "你好", "", "", [] { return true; });
            return true;
        });
    ASSERT_TRUE(holding) << holding.error().message();
    ASSERT_TRUE(refused && waiterLeft);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().kind(), ErrorKind::busy);
    EXPECT_EQ(refused->error().message(), "合成排队已满，请稍后重试");
    ASSERT_FALSE(*waiterLeft);
    EXPECT_EQ(waiterLeft->error().kind(), ErrorKind::gone);
    EXPECT_TRUE(service.Synthesize(*service.JoinSynthesisLine(), "你好", "", ""));
}

TEST_F(TTSPrograms, EmptyTextRunsNothing) {
    for (bool installed : {true, false}) {
        usePrograms(installed, installed);
        auto result = synthesize("");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "文字内容为空");
        TTSService service;
        EXPECT_FALSE(zorvane::speak(service, *service.JoinSynthesisLine(), {.text = "", .voice = "alloy"},
                                    [](std::string_view) { return true; }));
        EXPECT_TRUE(takeEdgeTTSRuns().empty());
    }
}

TEST_F(TTSPrograms, SilentWaveWithoutPrograms) {
    const unsigned char header[44] = {0x52, 0x49, 0x46, 0x46, 0x24, 0x7D, 0x00, 0x00, 0x57, 0x41, 0x56,
                                      0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                      0x01, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x00, 0x02,
                                      0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x7D, 0x00, 0x00};
    std::string expected(reinterpret_cast<const char*>(header), sizeof header);
    expected.append(32000, '\0');

    usePrograms(false, false);
    auto result = synthesize("你好", "zh-CN-YunxiNeural", "-10%");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->format, "wav");
    EXPECT_EQ(result->audioData.size(), 32044u);
    EXPECT_TRUE(result->audioData == expected);
}

TEST_F(TTSPrograms, RelativePathEntryIsNotInstalled) {
    usePrograms(true, true);
    const fs::path savedDirectory = fs::current_path();
    fs::current_path(root_);
    for (const char* path : {"bin", "./bin", ":bin:", "bin/."}) {
        SCOPED_TRACE(path);
        ::setenv("PATH", path, 1);
        TTSService tts;
        EXPECT_FALSE(tts.IsAvailable());
        EXPECT_EQ(tts.GetEngineStatus().engine, "fallback (silent WAV)");
        auto result = synthesize("你好");
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->audioData.size(), 32044u);
        EXPECT_EQ(tts.GetVoices().size(), 3u);
    }
    fs::current_path(savedDirectory);
    EXPECT_TRUE(takeEdgeTTSRuns().empty());
}

TEST_F(TTSPrograms, VoicesFromTheListingElseBuiltin) {
    struct Case {
        bool installed;
        const char* mode;
        std::vector<std::string> names;  // name/gender pairs flattened
    };
    const std::vector<std::string> builtin = {"zh-CN-XiaoxiaoNeural/Female", "zh-CN-YunxiNeural/Male",
                                              "zh-CN-XiaoyiNeural/Female"};
    const Case cases[] = {
        {true, "ok", {"zh-CN-XiaoxiaoNeural/Female", "zh-CN-YunjianNeural/Male"}},
        {true, "fail", builtin},
        {true, "empty", builtin},  // the listing holds no zh-CN line
        {false, "ok", builtin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "installed " << c.installed << ", " << c.mode);
        usePrograms(c.installed, true);
        ::setenv("FAKE_EDGE_TTS_MODE", c.mode, 1);
        std::vector<std::string> names;
        for (const auto& voice : TTSService().GetVoices()) {
            EXPECT_EQ(voice.Locale, "zh-CN");
            names.push_back(voice.Name + "/" + voice.Gender);
        }
        EXPECT_EQ(names, c.names);
        const auto runs = takeEdgeTTSRuns();
        EXPECT_EQ(runs, c.installed ? std::vector<Args>{{"--list-voices"}} : std::vector<Args>{});
    }
}

}  // namespace
