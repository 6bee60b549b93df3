#include "service/tts_service.h"

#include <concepts>
#include <string_view>

#include "platform/metrics/metrics.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/program_lookup.h"

namespace zorvane {

namespace {

constexpr const char* edgeTTSProgram = "edge-tts";
constexpr const char* espeakProgram = "espeak-ng";

// What differs between the two program engines.
struct ProgramEngine {
    std::string program;
    std::string_view outputPattern;  // under /tmp
    std::string format;
};

// Runs the engine's program into a new temporary file, which is removed on every way out,
// and returns what the program wrote there.
template <std::invocable<const std::string&> BuildArgs>
platform::Result<SynthesisResult> runIntoTempFile(const ProgramEngine& engine, BuildArgs buildArgs) {
    auto output = platform::TempFile::create("/tmp", engine.outputPattern);
    if (!output) return platform::fail(platform::Error::wrap("创建临时输出文件失败", output.error()));
    output->close();
    const std::string& outputPath = output->path();
    platform::RemoveOnExit removeOutput(outputPath);

    auto run = platform::runProgram(engine.program, buildArgs(outputPath),
                                    platform::Streams{platform::Sink::capture, platform::Sink::capture});
    if (!run.ok()) {
        std::string message = engine.program + " 合成失败: " + run.failure->message() + "\n输出: " + run.output;
        return platform::fail(platform::Error(std::move(message), *run.failure));
    }

    auto audio = platform::readWholeFile(outputPath);
    if (!audio) return platform::fail(platform::Error::wrap("读取合成的音频失败", audio.error()));
    if (audio->empty()) return platform::fail(engine.program + " 生成的音频为空");
    return SynthesisResult{std::move(*audio), engine.format};
}

}  // namespace

bool TTSService::IsAvailable() const { return edgeTTSAvailable() || espeakAvailable(); }

bool TTSService::edgeTTSAvailable() const { return platform::findProgram(edgeTTSProgram).has_value(); }

bool TTSService::espeakAvailable() const { return platform::findProgram(espeakProgram).has_value(); }

platform::Result<SynthesisResult> TTSService::Synthesize(const std::string& text, const std::string& voice,
                                                         const std::string& rate) const {
    if (text.empty()) return platform::fail("文字内容为空");
    switch (chooseEngine()) {
        case SynthesisEngine::edgeTTS: return synthesizeEdgeTTS(text, voice, rate);
        case SynthesisEngine::espeak: return synthesizeEspeak(text, voice);
        case SynthesisEngine::fallback: break;
    }
    return synthesizeFallback();
}

SynthesisEngine TTSService::chooseEngine() const {
    if (edgeTTSAvailable()) return SynthesisEngine::edgeTTS;
    if (espeakAvailable()) return SynthesisEngine::espeak;
    return SynthesisEngine::fallback;
}

platform::Result<SynthesisResult> TTSService::synthesizeEdgeTTS(const std::string& text, std::string voice,
                                                                std::string rate) const {
    if (voice.empty()) voice = "zh-CN-XiaoxiaoNeural";
    if (rate.empty()) rate = "+0%";
    platform::metrics::countSynthesizedText(text);
    return runIntoTempFile({edgeTTSProgram, "tavrin-tts-output-*.mp3", "mp3"}, [&](const std::string& outputPath) {
        return std::vector<std::string>{"--voice", voice,           "--rate=" + rate, "--text",
                                        text,      "--write-media", outputPath};
    });
}

platform::Result<SynthesisResult> TTSService::synthesizeEspeak(const std::string& text, std::string voice) const {
    if (voice.empty()) voice = "zh";
    platform::metrics::countSynthesizedText(text);
    // "--" keeps a text that begins with a hyphen from being read as an option.
    return runIntoTempFile({espeakProgram, "tavrin-tts-espeak-*.wav", "wav"}, [&](const std::string& outputPath) {
        return std::vector<std::string>{"-v", voice, "-w", outputPath, "--", text};
    });
}

}  // namespace zorvane
