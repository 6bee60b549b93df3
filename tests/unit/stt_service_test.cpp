#include "service/stt_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "handler/native/engine_status_json.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "service/audio_containers.h"
#include "temp_paths.h"

namespace {

namespace fs = std::filesystem;
using zorvane::STTService;
using zorvane::TranscribeOptions;
using zorvane::platform::pathExists;
using zorvane::platform::readWholeFile;
using zorvane::platform::Result;

using Args = std::vector<std::string>;

const std::string Standin = ZORVANE_TEST_SOURCE_DIR "/fixtures/whisper-standin";
const std::string Model = "/models/standin-model.bin";
const std::string TmpStem = "/tmp/tavrin-stt-";
const std::string LanguageError = "不支持的语言: fr，支持的语言: zh, en, ja, ko, auto";

std::set<std::string> sttTempFiles() { return tmpFilesStartingWith("tavrin-stt-"); }

// One transcription with its place in line taken first, as the handlers make it.
Result<std::string> transcribeInLine(const STTService& service, std::string_view audioData, const std::string& format,
                                     const std::string& language, const zorvane::CallerGone& callerGone = {}) {
    return service.Transcribe(*service.JoinWhisperLine(), audioData, format, language, callerGone);
}

std::string fileText(const std::string& path) {
    auto content = readWholeFile(path);
    return content ? *content : std::string();
}

TEST(STTService, UploadsAreStoredWithTheExtensionOfTheirFormat) {
    const std::pair<std::string, std::string> cases[] = {
        {"wav", ".wav"},   {"WAV", ".wav"},  {"mp3", ".mp3"},  {"MP3", ".mp3"},   {"mpeg", ".mp3"},
        {"ogg", ".ogg"},   {"opus", ".ogg"}, {"flac", ".flac"}, {"m4a", ".m4a"},  {"aac", ".m4a"},
        {"mp4", ".m4a"},   {"webm", ".webm"}, {"", ".wav"},     {"xyz", ".wav"},   {" mp3", ".wav"},
        {"pcm", ".wav"},
    };
    for (const auto& [token, ext] : cases) EXPECT_EQ(zorvane::storedExtension(token), ext) << token;
}

TEST(STTService, IsSupportedLanguage) {
    for (const char* yes : {"zh", "en", "ja", "ko", "auto"}) EXPECT_TRUE(STTService::isSupportedLanguage(yes));
    for (const char* no : {"ZH", " zh", "zh ", "fr", "", "Auto"}) EXPECT_FALSE(STTService::isSupportedLanguage(no));
}

// The checks that come before any file exists: no temporary file, and the program never runs.
TEST(STTService, EngineAndLanguageChecks) {
    std::string dir = makeTempDir("zorvane-stt-test").string();
    ASSERT_FALSE(dir.empty());
    std::string log = dir + "/whisper.log";
    ::setenv("FAKE_WHISPER_LOG", log.c_str(), 1);

    struct Case {
        std::string binary;
        std::string defaultLanguage;
        std::string language;
        std::string message;
    };
    const Case cases[] = {
        {dir + "/no-such-whisper", "zh", "fr", "STT 引擎未安装，请运行 scripts/setup-whisper.sh"},
        {dir + "/no-such-whisper", "zh", "", "STT 引擎未安装，请运行 scripts/setup-whisper.sh"},
        {Standin, "zh", "ZH", "不支持的语言: ZH，支持的语言: zh, en, ja, ko, auto"},
        {Standin, "zh", "fr", LanguageError},
        {Standin, "fr", "", LanguageError},
    };
    for (const auto& c : cases) {
        auto before = sttTempFiles();
        auto result = transcribeInLine(STTService(c.binary, Model, c.defaultLanguage), "audio", "mp3", c.language);
        ASSERT_FALSE(result.has_value()) << c.binary << " / " << c.language;
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(sttTempFiles(), before) << c.language;
    }
    EXPECT_FALSE(pathExists(log)) << "the whisper program ran";

    ::unsetenv("FAKE_WHISPER_LOG");
    fs::remove_all(dir);
}

struct Call {
    Result<std::string> result;
    Args args;  // the stand-in's arguments; empty when it did not run exactly once
    std::string input;
    std::string prefix;
};

// Runs each Transcribe against the stand-in; audio fixtures are made once with the real ffmpeg.
class STTStandin : public testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = makeTempDir("zorvane-stt-fixtures").string();
        ASSERT_FALSE(fixtures_.empty());
        const std::pair<std::string, Args> outputs[] = {
            {"tone.mp3", {}},
            {"tone.ogg", {"-c:a", "libvorbis"}},
            {"tone.flac", {}},
            {"tone.m4a", {"-c:a", "aac"}},
            {"tone.wav", {}},
            {"tone.webm", {"-c:a", "libvorbis"}},
            {"tone.aac", {"-c:a", "aac"}},
        };
        for (const auto& [name, codec] : outputs) {
            Args args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ar", "44100", "-ac", "2"};
            args.insert(args.end(), codec.begin(), codec.end());
            args.insert(args.end(), {fixtures_ + "/" + name, "-y"});
            auto run = zorvane::platform::runProgram("ffmpeg", args, {});
            ASSERT_TRUE(run.ok()) << name << ": " << run.failure->message();
        }
    }
    static void TearDownTestSuite() { fs::remove_all(fixtures_); }

    void SetUp() override {
        dir_ = makeTempDir("zorvane-stt-test").string();
        ASSERT_FALSE(dir_.empty());
        ::setenv("FAKE_WHISPER_LOG", logPath().c_str(), 1);
        ::setenv("FAKE_WHISPER_COPY", copyPath().c_str(), 1);
    }

    void TearDown() override {
        for (const char* name : {"FAKE_WHISPER_LOG", "FAKE_WHISPER_COPY", "FAKE_WHISPER_MODE", "FAKE_WHISPER_TEXT",
                                 "FAKE_WHISPER_SLEEP"})
            ::unsetenv(name);
        fs::remove_all(dir_);
    }

    static std::string audio(const std::string& name) { return fileText(fixtures_ + "/" + name); }
    std::string logPath() const { return dir_ + "/whisper.log"; }
    std::string copyPath() const { return dir_ + "/input-copy"; }

    std::vector<Args> takeRuns() {
        std::vector<Args> runs;
        std::istringstream lines(fileText(logPath()));
        Args args;
        for (std::string line; std::getline(lines, line);) {
            if (line == "--end--")
                runs.push_back(std::exchange(args, {}));
            else
                args.push_back(line);
        }
        fs::remove(logPath());
        return runs;
    }

    // Transcribes, then checks that no file of the call is left: the whisper input, the transcript,
    // and the stored upload (the input without its ".wav" when the input is a conversion).
    Call transcribe(std::string_view audioData, const std::string& format, const std::string& language = "",
                    const std::string& defaultLanguage = "zh") {
        Call call{transcribeInLine(STTService(Standin, Model, defaultLanguage), audioData, format, language), {}, {}, {}};
        auto runs = takeRuns();
        EXPECT_EQ(runs.size(), 1u) << "format " << format;
        if (runs.size() != 1 || runs[0].size() != 9) return call;
        call.args = runs[0];
        call.input = call.args[5];
        call.prefix = call.args[8];
        std::string original = call.input;
        if (original.ends_with(".wav") && original.find('.') < original.size() - 4) original.resize(original.size() - 4);
        for (const auto& path : {call.input, call.prefix + ".txt", original})
            EXPECT_FALSE(pathExists(path)) << path << " left behind";
        return call;
    }

    // The random part R of `input`, which must read TmpStem + R + suffix; empty when it does not.
    static std::string randomPart(const std::string& input, const std::string& suffix) {
        if (!input.starts_with(TmpStem) || !input.ends_with(suffix)) return {};
        std::string part = input.substr(TmpStem.size(), input.size() - TmpStem.size() - suffix.size());
        return part.find_first_of("/.") == std::string::npos ? part : std::string();
    }

    static Args expectedArgs(const std::string& language, const std::string& input, const std::string& prefix) {
        return {"-m", Model, "-l", language, "-f", input, "-otxt", "-of", prefix};
    }

    static inline std::string fixtures_;
    std::string dir_;
};

// "wav" and the empty token skip ffmpeg: real WAV bytes reach the stand-in unchanged under the stored name.
TEST_F(STTStandin, CommandLineWithoutConversion) {
    struct Case {
        std::string format;
        std::string language;
        std::string defaultLanguage;
        std::string passed;
    };
    const Case cases[] = {
        {"wav", "", "zh", "zh"}, {"", "", "zh", "zh"},      {"wav", "en", "zh", "en"},
        {"", "auto", "zh", "auto"}, {"wav", "", "ja", "ja"}, {"wav", "ko", "fr", "ko"},
    };
    const std::string wav = audio("tone.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE("format \"" + c.format + "\", language \"" + c.language + "\"");
        auto call = transcribe(wav, c.format, c.language, c.defaultLanguage);
        ASSERT_TRUE(call.result.has_value()) << call.result.error().message();
        std::string r = randomPart(call.input, ".wav");
        ASSERT_FALSE(r.empty()) << call.input;
        EXPECT_EQ(call.args, expectedArgs(c.passed, TmpStem + r + ".wav", TmpStem + r));
        EXPECT_EQ(fileText(copyPath()), wav);
    }
}

struct WavFormat {
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
};

// The "fmt " chunk of a RIFF/WAVE file; nullopt when there is none.
std::optional<WavFormat> wavFormat(const std::string& data) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                          static_cast<unsigned char>(data[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | std::uint32_t{u16(at + 2)} << 16); };
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return std::nullopt;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        std::uint32_t size = u32(at + 4);
        if (data.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 24 <= data.size())
            return WavFormat{u16(at + 8), u16(at + 10), u16(at + 22), u32(at + 12)};
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

TEST_F(STTStandin, ConversionWithFfmpeg) {
    struct Case {
        std::string fixture;
        std::string format;
        std::string storedExt;
    };
    const Case cases[] = {
        {"tone.mp3", "mp3", ".mp3"},   {"tone.ogg", "ogg", ".ogg"}, {"tone.flac", "flac", ".flac"},
        {"tone.m4a", "m4a", ".m4a"},   {"tone.wav", "WAV", ".wav"}, {"tone.mp3", "xyz", ".wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture + " as \"" + c.format + "\"");
        auto call = transcribe(audio(c.fixture), c.format);
        ASSERT_TRUE(call.result.has_value()) << call.result.error().message();
        std::string r = randomPart(call.input, c.storedExt + ".wav");
        ASSERT_FALSE(r.empty()) << call.input;
        EXPECT_EQ(call.args, expectedArgs("zh", TmpStem + r + c.storedExt + ".wav", TmpStem + r + c.storedExt));
        auto format = wavFormat(fileText(copyPath()));
        ASSERT_TRUE(format.has_value()) << "the whisper program got no WAV file";
        EXPECT_EQ(format->format, 1);
        EXPECT_EQ(format->channels, 1);
        EXPECT_EQ(format->rate, 16000u);
        EXPECT_EQ(format->bits, 16);
    }
}

// A recording ffmpeg cannot read is no error: the stand-in gets the stored bytes as they are.
TEST_F(STTStandin, FailedConversionPassesTheOriginal) {
    const std::string bytes = "these bytes are no audio at all";
    auto call = transcribe(bytes, "mp3");
    ASSERT_TRUE(call.result.has_value()) << call.result.error().message();
    std::string r = randomPart(call.input, ".mp3");
    ASSERT_FALSE(r.empty()) << call.input;
    EXPECT_EQ(call.args, expectedArgs("zh", TmpStem + r + ".mp3", TmpStem + r));
    EXPECT_EQ(fileText(copyPath()), bytes);
    // Whatever ffmpeg may leave at the conversion's path is allowed to stay; tidy it here.
    fs::remove(call.input + ".wav");
}

// ffmpeg opens the upload in the accepted containers only: a playlist or a concat script that
// names a local recording is refused, so its audio is never converted.
TEST_F(STTStandin, FfmpegReadsOnlyTheUploadAsAudio) {
    const std::string named = fixtures_ + "/tone.mp3";
    struct Case {
        std::string name;
        std::string content;
        bool converted;
    };
    const Case cases[] = {
        {"mp3", audio("tone.mp3"), true},
        {"ogg", audio("tone.ogg"), true},
        {"flac", audio("tone.flac"), true},
        {"m4a", audio("tone.m4a"), true},
        {"wav", audio("tone.wav"), true},
        {"webm", audio("tone.webm"), true},
        {"aac", audio("tone.aac"), true},
        {"HLS playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + named + "\n#EXT-X-ENDLIST\n", false},
        {"concat script", "ffconcat version 1.0\nfile 'tone.mp3'\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script lies beside the recording it names, as a relative name must.
        const std::string input = fixtures_ + "/upload.mp3";
        const std::string output = dir_ + "/converted.wav";
        std::ofstream(input, std::ios::binary) << c.content;
        EXPECT_EQ(STTService::convertToWav(input, output).has_value(), c.converted);
        EXPECT_EQ(wavFormat(fileText(output)).has_value(), c.converted);
        fs::remove(input);
        fs::remove(output);
    }
}

// With refuseUndecodable, what neither ffmpeg nor the whisper program can read is an error of its own.
TEST_F(STTStandin, UndecodableUploadsAreRefusedWhenAsked) {
    struct Case {
        std::string name;
        std::string content;
        std::string format;
        const char* mode;
        bool whisperRuns;
        bool undecodable;
    };
    const Case cases[] = {
        {"ffmpeg refuses", "these bytes are no audio at all", "mp3", "ok", false, true},
        {"the program reads nothing", "RIFF", "wav", "nofile", true, true},
        {"the program fails", "RIFF", "wav", "fail", true, false},
        {"converted", audio("tone.mp3"), "mp3", "ok", true, false},
    };
    const TranscribeOptions refusing{.refuseUndecodable = true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("FAKE_WHISPER_MODE", c.mode, 1);
        auto before = sttTempFiles();
        STTService service(Standin, Model, "zh");
        auto result = service.TranscribeWith(*service.JoinWhisperLine(), c.content, c.format, "", refusing);
        EXPECT_EQ(sttTempFiles(), before) << "a file of the call was left in /tmp";
        EXPECT_EQ(takeRuns().size(), c.whisperRuns ? 1u : 0u);
        EXPECT_EQ(!result && result.error().kind() == zorvane::platform::ErrorKind::unreadable, c.undecodable)
            << (result ? result->content : result.error().message());
        if (!result) {
            EXPECT_EQ(result.error().message().find("/tmp/"), std::string::npos) << result.error().message();
        }
    }
}

TEST_F(STTStandin, Results) {
    struct Case {
        std::string mode;
        std::optional<std::string> transcript;
        std::optional<std::string> text;  // the expected result, or nullopt for an error
        std::string errorStart;
    };
    const Case cases[] = {
        {"ok", "\u3000\t hello\n world \r\n\u3000", "hello\n world", ""},
        {"ok", " \n\t\r\n \u3000\u2028 ", "", ""},
        {"ok", std::nullopt, "standin transcript", ""},
        {"fail", std::nullopt, std::nullopt, "whisper 转录失败: exit status 1"},
        {"nofile", std::nullopt, std::nullopt, "读取转录结果失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + c.mode);
        ::setenv("FAKE_WHISPER_MODE", c.mode.c_str(), 1);
        if (c.transcript)
            ::setenv("FAKE_WHISPER_TEXT", c.transcript->c_str(), 1);
        else
            ::unsetenv("FAKE_WHISPER_TEXT");
        auto call = transcribe("RIFF", "wav");
        if (c.text) {
            ASSERT_TRUE(call.result.has_value()) << call.result.error().message();
            EXPECT_EQ(*call.result, *c.text);
        } else {
            ASSERT_FALSE(call.result.has_value()) << *call.result;
            EXPECT_TRUE(call.result.error().message().starts_with(c.errorStart)) << call.result.error().message();
        }
    }
}

TEST_F(STTStandin, ConcurrentCallsUseTheirOwnFiles) {
    constexpr int calls = 8;
    ::setenv("FAKE_WHISPER_SLEEP", "0.5", 1);
    ::setenv("FAKE_WHISPER_TEXT", "said", 1);
    ::unsetenv("FAKE_WHISPER_COPY");
    const STTService service(Standin, Model, "zh");

    std::vector<std::optional<Result<std::string>>> results(calls);
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> threads;
        for (auto& slot : results) threads.emplace_back([&] { slot = transcribeInLine(service, "RIFF", "wav", ""); });
    }
    auto elapsed = std::chrono::steady_clock::now() - start;

    for (const auto& result : results) {
        ASSERT_TRUE(result->has_value()) << (*result).error().message();
        EXPECT_EQ(**result, "said");
    }
    EXPECT_LT(elapsed, std::chrono::seconds(3));

    // Runs log at the same moment, so their lines may interleave: pick the inputs out by their form.
    std::set<std::string> inputs;
    int ends = 0;
    std::istringstream lines(fileText(logPath()));
    for (std::string line; std::getline(lines, line);) {
        if (line == "--end--") ++ends;
        if (!randomPart(line, ".wav").empty()) inputs.insert(line);
    }
    EXPECT_EQ(ends, calls);
    EXPECT_EQ(inputs.size(), std::size_t{calls});
    for (const auto& input : inputs) {
        EXPECT_FALSE(pathExists(input)) << input;
        EXPECT_FALSE(pathExists(input.substr(0, input.size() - 4) + ".txt")) << input;
    }
}

// Under a limit, a caller that waited and has gone by the time of its turn never starts the
// whisper program, and its stored and converted audio are removed. One whose turn is free at
// once is not asked: a client that half-closed after its request still gets its transcript.
TEST_F(STTStandin, OnlyAWaiterThatLeftIsDroppedAndItLeavesNothing) {
    const STTService limited(Standin, Model, "zh", 1, 1);
    auto before = sttTempFiles();
    auto gone = [] { return true; };
    // Long enough for the second call's conversion by ffmpeg on a busy machine: it must wait.
    ::setenv("FAKE_WHISPER_SLEEP", "3", 1);
    {
        std::jthread holder([&] { EXPECT_TRUE(transcribeInLine(limited, "RIFF", "wav", "").has_value()); });
        while (fileText(logPath()).find("--end--") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto dropped = transcribeInLine(limited, audio("tone.mp3"), "mp3", "", gone);
        ASSERT_FALSE(dropped.has_value());
        EXPECT_EQ(dropped.error().message(), "客户端已断开，未运行 whisper");
    }
    EXPECT_EQ(takeRuns().size(), 1u) << "only the holder ran";
    EXPECT_EQ(sttTempFiles(), before);

    auto served = transcribeInLine(limited, audio("tone.mp3"), "mp3", "", gone);
    ASSERT_TRUE(served.has_value()) << served.error().message();
    EXPECT_EQ(takeRuns().size(), 1u);
}

TEST(STTStatus, Encoding) {
    std::string dir = makeTempDir("zorvane-stt-status").string();
    ASSERT_FALSE(dir.empty());
    const std::string binary = dir + "/main", model = dir + "/ggml-small.bin", modelDir = dir + "/models";
    ASSERT_TRUE(std::system(("touch " + binary + " " + model + " && mkdir " + modelDir).c_str()) == 0);
    const std::string missing = dir + "/missing";
    const std::string languages = R"("supported_languages":["zh","en","ja","ko","auto"]})";

    struct Case {
        std::string binary;
        std::string model;
        std::string language;
        std::string encoded;
    };
    const Case cases[] = {
        {binary, model, "zh",
         R"({"available":true,"binary_available":true,"binary_path":")" + binary +
             R"(","default_language":"zh","model_loaded":true,"model_name":"ggml-small.bin","model_path":")" + model +
             "\"," + languages},
        {binary, missing, "zh",
         R"({"available":false,"binary_available":true,"binary_path":")" + binary +
             R"(","default_language":"zh","model_loaded":false,"model_name":"missing","model_path":")" + missing +
             "\"," + languages},
        {missing, model, "zh",
         R"({"available":false,"binary_available":false,"binary_path":")" + missing +
             R"(","default_language":"zh","model_loaded":true,"model_name":"ggml-small.bin","model_path":")" + model +
             "\"," + languages},
        {binary, modelDir + "/", "fr",
         R"({"available":true,"binary_available":true,"binary_path":")" + binary +
             R"(","default_language":"fr","model_loaded":true,"model_name":"models","model_path":")" + modelDir +
             "/\"," + languages},
    };
    for (const auto& c : cases) {
        zorvane::Config cfg;
        cfg.WhisperBinary = c.binary;
        cfg.WhisperModel = c.model;
        cfg.WhisperLanguage = c.language;
        EXPECT_EQ(zorvane::recognitionStatusJson(zorvane::NewSTTService(cfg).GetStatus()).encode(), c.encoded);
    }
    fs::remove_all(dir);
}

TEST(STTStatus, ModelName) {
    const std::pair<std::string, std::string> cases[] = {
        {"/models/small/", "small"},
        {"model.bin", "model.bin"},
        {"///", "/"},
        {"./whisper.cpp/models/ggml-small.bin", "ggml-small.bin"},
        {"/a//b//", "b"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(STTService("/no/such/whisper", path, "zh").GetStatus().modelName, name) << path;
    }
}

}  // namespace

namespace {

using zorvane::TranscriptKind;

// The options' command lines, on the stand-in.
class STTOptions : public testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir("zorvane-stt-options").string();
        ASSERT_FALSE(dir_.empty());
        ::setenv("FAKE_WHISPER_LOG", (dir_ + "/whisper.log").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("FAKE_WHISPER_LOG");
        ::unsetenv("FAKE_WHISPER_MODE");
        fs::remove_all(dir_);
    }

    // The arguments after "-f INPUT", with the prefix replaced by "PREFIX".
    std::pair<Result<zorvane::Transcript>, Args> run(const TranscribeOptions& options, const std::string& language,
                                                     std::optional<unsigned> threads = {}) {
        auto before = sttTempFiles();
        const STTService service(Standin, Model, "zh", 0, 0, zorvane::Config{}.TempDir, threads);
        auto result = service.TranscribeWith(*service.JoinWhisperLine(), "RIFF", "wav", language, options);
        EXPECT_EQ(sttTempFiles(), before) << "a file of the call was left in /tmp";
        Args args;
        std::istringstream lines(fileText(dir_ + "/whisper.log"));
        for (std::string line; std::getline(lines, line) && line != "--end--";) args.push_back(line);
        fs::remove(dir_ + "/whisper.log");
        if (args.size() < 9) return {std::move(result), {}};
        EXPECT_EQ(Args(args.begin(), args.begin() + 4), (Args{"-m", Model, "-l", language.empty() ? "zh" : language}));
        std::string prefix = args[8];
        Args tail(args.begin() + 6, args.end());
        for (auto& arg : tail)
            if (arg == prefix) arg = "PREFIX";
        return {std::move(result), tail};
    }

    std::string dir_;
};

TEST_F(STTOptions, DefaultsGiveTheNativeCommandLine) {
    auto [result, tail] = run({}, "");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->content, "standin transcript");
    EXPECT_EQ(tail, (Args{"-otxt", "-of", "PREFIX"}));
}

TEST_F(STTOptions, TaskPromptAndTemperatureFollowTheOutput) {
    TranscribeOptions all{.translate = true, .prompt = "-以下是普通话的句子。", .temperature = 0.25};
    EXPECT_EQ(run(all, "en").second,
              (Args{"-otxt", "-of", "PREFIX", "-tr", "--prompt", "-以下是普通话的句子。", "-tp", "0.25"}));
    EXPECT_EQ(run({.temperature = 0.0}, "").second, (Args{"-otxt", "-of", "PREFIX", "-tp", "0"}));
}

// Threads are named only where the program would choose otherwise.
TEST_F(STTOptions, ThreadsAreNamedWhenTheyDifferFromTheProgramsChoice) {
    unsigned programChoice = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    EXPECT_EQ(run({}, "", programChoice).second, (Args{"-otxt", "-of", "PREFIX"}));
    unsigned other = programChoice == 1 ? 2 : 1;
    EXPECT_EQ(run({.temperature = 0.5}, "", other).second,
              (Args{"-otxt", "-of", "PREFIX", "-tp", "0.5", "-t", std::to_string(other)}));
}

// The stand-in writes no file here, so each kind's read shows the file it looked for is its own.
TEST_F(STTOptions, EachOutputKindReadsItsOwnFile) {
    ::setenv("FAKE_WHISPER_MODE", "nofile", 1);
    const std::tuple<TranscriptKind, std::string, std::string> kinds[] = {{TranscriptKind::text, "-otxt", ".txt"},
                                                                          {TranscriptKind::srt, "-osrt", ".srt"},
                                                                          {TranscriptKind::vtt, "-ovtt", ".vtt"},
                                                                          {TranscriptKind::json, "-ojf", ".json"}};
    for (const auto& [kind, flag, extension] : kinds) {
        auto [result, tail] = run({.output = kind}, "");
        EXPECT_EQ(tail, (Args{flag, "-of", "PREFIX"}));
        ASSERT_FALSE(result.has_value());
        std::string expected = "读取转录结果失败: open /tmp/tavrin-stt-";
        EXPECT_TRUE(result.error().message().starts_with(expected)) << result.error().message();
        EXPECT_TRUE(result.error().message().find(extension + ": No such file") != std::string::npos)
            << result.error().message();
    }
}

TEST_F(STTOptions, EveryWhisperLanguageOnlyWhenAsked) {
    auto [refused, none] = run({}, "fr");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), LanguageError);
    EXPECT_TRUE(none.empty()) << "the whisper program ran";
    for (const char* code : {"fr", "jw", "su", "zh", "auto"}) {
        auto [accepted, tail] = run({.anyWhisperLanguage = true}, code);
        EXPECT_TRUE(accepted.has_value()) << code;
    }
    auto [unknown, ran] = run({.anyWhisperLanguage = true}, "xx");
    EXPECT_FALSE(unknown.has_value());
    EXPECT_TRUE(ran.empty());
}

}  // namespace
