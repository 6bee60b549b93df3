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
    // What the program itself says of a voice it does not know.
    std::string (*unknownVoice)(std::string_view voice);
};

// "<program> 合成失败: <cause>\n输出: <output>", the failure of every program run.
platform::Error programFailure(const ProgramEngine& engine, platform::Error cause, std::string_view output) {
    std::string message = engine.program + " 合成失败: " + cause.message() + "\n输出: ";
    message += output;
    return platform::Error(std::move(message), std::move(cause));
}

// Runs the engine's program with `voice` into a new temporary file, which is removed on every
// way out, and returns what the program wrote there. A voice that is not a name fails as an
// unknown one before anything is created or run.
template <std::invocable<const std::string&> BuildArgs>
platform::Result<SynthesisResult> runIntoTempFile(const ProgramEngine& engine, const std::string& voice,
                                                  BuildArgs buildArgs) {
    if (!isVoiceName(voice))
        return platform::fail(programFailure(engine, platform::Error(engine.unknownVoice(voice)), ""));
    auto output = platform::TempFile::create("/tmp", engine.outputPattern);
    if (!output) return platform::fail(platform::Error::wrap("创建临时输出文件失败", output.error()));
    output->close();
    const std::string& outputPath = output->path();
    platform::RemoveOnExit removeOutput(outputPath);

    auto run = platform::runProgram(engine.program, buildArgs(outputPath),
                                    platform::Streams{platform::Sink::capture, platform::Sink::capture});
    if (!run.ok()) return platform::fail(programFailure(engine, std::move(*run.failure), run.output));

    auto audio = platform::readWholeFile(outputPath);
    if (!audio) return platform::fail(platform::Error::wrap("读取合成的音频失败", audio.error()));
    if (audio->empty()) return platform::fail(engine.program + " 生成的音频为空");
    return SynthesisResult{std::move(*audio), engine.format};
}

std::string edgeTTSUnknownVoice(std::string_view voice) { return "Invalid voice '" + std::string(voice) + "'."; }

std::string espeakUnknownVoice(std::string_view voice) {
    return "The specified espeak-ng voice does not exist: " + std::string(voice);
}

const ProgramEngine espeakEngine{espeakProgram, "tavrin-tts-espeak-*.wav", "wav", espeakUnknownVoice};

}  // namespace

bool isVoiceName(std::string_view voice) {
    return voice.find_first_of("/\\") == std::string_view::npos && voice.find("..") == std::string_view::npos &&
           !voice.starts_with('.') && !voice.starts_with('-');
}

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
    // Each value joined to its option, so that one beginning with "-" is never read as an option.
    return runIntoTempFile({edgeTTSProgram, "tavrin-tts-output-*.mp3", "mp3", edgeTTSUnknownVoice}, voice,
                           [&](const std::string& outputPath) {
                               return std::vector<std::string>{"--voice=" + voice, "--rate=" + rate, "--text=" + text,
                                                               "--write-media", outputPath};
                           });
}

platform::Result<SynthesisResult> TTSService::synthesizeEspeak(const std::string& text, std::string voice) const {
    if (voice.empty()) voice = "zh";
    return runIntoTempFile(espeakEngine, voice, [&](const std::string& outputPath) {
        return std::move(espeakCommand(text, voice, outputPath)->args);
    });
}

platform::Error TTSService::espeakFailure(platform::Error cause, std::string_view output) {
    return programFailure(espeakEngine, std::move(cause), output);
}

platform::Result<platform::Command> TTSService::espeakCommand(const std::string& text, std::string voice,
                                                              const std::string& outputPath) {
    if (voice.empty()) voice = "zh";
    if (!isVoiceName(voice))
        return platform::fail(programFailure(espeakEngine, platform::Error(espeakUnknownVoice(voice)), ""));
    std::vector<std::string> output = outputPath.empty() ? std::vector<std::string>{"--stdout"}
                                                         : std::vector<std::string>{"-w", outputPath};
    platform::metrics::countSynthesizedText(text);
    platform::Command command{espeakProgram, {"-v", voice}};
    command.args.insert(command.args.end(), output.begin(), output.end());
    // "--" keeps a text that begins with a hyphen from being read as an option.
    command.args.insert(command.args.end(), {"--", text});
    return command;
}

}  // namespace zorvane
