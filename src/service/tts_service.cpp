#include "service/tts_service.h"

#include <algorithm>

#include "platform/metrics/metrics.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/program_lookup.h"
#include "service/audio_conversion.h"
#include "service/program_stream.h"
#include "service/silent_wav.h"
#include "service/synthesis_programs.h"
#include "service/temp_names.h"

namespace zorvane {

namespace {

constexpr std::string_view fallbackEngine = "fallback (silent WAV)";

bool installed(const SynthesisProgram& program) { return platform::findProgram(program.program).has_value(); }

// The program a synthesis uses now, or null for the silent WAV.
const SynthesisProgram* chosenProgram() {
    auto programs = synthesisPrograms();
    auto found = std::ranges::find_if(programs, installed);
    return found == programs.end() ? nullptr : &*found;
}

// "<program> 合成失败: <cause>\n输出: <output>", the failure of every program run; one whose
// output says the voice is unknown fails as that.
platform::Error programFailure(const SynthesisProgram& program, platform::Error cause, std::string_view output) {
    std::string message = std::string(program.program) + " 合成失败: " + cause.message() + "\n输出: ";
    message += output;
    auto kind = output.contains(program.saysUnknownVoice) ? platform::ErrorKind::notFound : cause.kind();
    return platform::Error(kind, std::move(message), std::move(cause));
}

// Gives `voice` and `rate` `program`'s defaults when empty and counts the text; a voice that is
// not a name fails as an unknown one, before anything is created or run.
platform::Status prepare(const SynthesisProgram& program, const std::string& text, std::string& voice,
                         std::string& rate) {
    if (voice.empty()) voice = program.defaultVoice;
    if (rate.empty()) rate = program.defaultRate;
    platform::metrics::countSynthesizedText(text);
    if (!isVoiceName(voice))
        return platform::fail(programFailure(
            program, platform::Error(platform::ErrorKind::notFound, program.unknownVoice(voice)), ""));
    return {};
}

// Runs `program` into a new temporary file in `tempDir`, which is removed on every way out, and
// returns what it wrote there.
platform::Result<SynthesisResult> run(const std::string& tempDir, const SynthesisProgram& program,
                                      const std::string& text, std::string voice, std::string rate) {
    if (auto ready = prepare(program, text, voice, rate); !ready) return platform::fail(std::move(ready.error()));
    auto output = platform::TempFile::create(tempDir, tempFilePattern(program.outputPattern));
    if (!output) return platform::fail(platform::Error::wrap("创建临时输出文件失败", output.error()));
    output->close();
    const std::string& outputPath = output->path();
    platform::RemoveOnExit removeOutput(outputPath);

    auto ran = platform::runProgram(program.program, program.arguments({text, voice, rate, outputPath}),
                                    platform::Streams{platform::Sink::capture, platform::Sink::capture});
    if (!ran.ok()) return platform::fail(programFailure(program, std::move(*ran.failure), ran.output));

    auto audio = platform::readWholeFile(outputPath);
    if (!audio) return platform::fail(platform::Error::wrap("读取合成的音频失败", audio.error()));
    if (audio->empty()) return platform::fail(std::string(program.program) + " 生成的音频为空");
    return SynthesisResult{std::move(*audio), std::string(program.format)};
}

// Runs `program` writing to its standard output, its audio handed on in `to` at `tempo` as it
// is made.
platform::Status stream(const SynthesisProgram& program, const std::string& text, std::string voice, std::string rate,
                        const AudioContainer& to, double tempo, const platform::PieceListener& onAudio) {
    if (auto ready = prepare(program, text, voice, rate); !ready) return ready;
    platform::Command command{program.program, program.arguments({text, voice, rate, ""})};
    auto ran = streamProgramOutput(std::move(command), program.format, to, tempo, onAudio);
    if (!ran.ok()) return platform::fail(programFailure(program, std::move(*ran.failure), ran.output));
    return {};
}

// The size of the pieces a finished file is handed on in.
constexpr std::size_t pieceSize = 64 * 1024;

// Hands a finished file's audio on in `to` at `tempo`: through ffmpeg, by way of a file in
// `tempDir`, when that needs it, else as it is.
platform::Status handOn(const std::string& tempDir, const SynthesisResult& spoken, const AudioContainer& to,
                        double tempo, const platform::PieceListener& onAudio) {
    if (needsConversion(spoken.format, to, tempo))
        return convertAudio(tempDir, spoken.audioData, spoken.format, to, tempo, onAudio);
    std::string_view audio = spoken.audioData;
    for (std::size_t at = 0; at < audio.size(); at += pieceSize)
        if (!onAudio(audio.substr(at, std::min(pieceSize, audio.size() - at)))) break;
    return {};
}

// "请安装 edge-tts (pip install edge-tts) 或 espeak-ng": every program, the preferred one with
// the command that installs it.
std::string installAdvice() {
    const SynthesisProgram& preferred = synthesisPrograms().front();
    std::string advice = "请安装 " + std::string(preferred.program) + " (" + std::string(preferred.install) + ")";
    for (const SynthesisProgram& other : synthesisPrograms().subspan(1)) advice += " 或 " + std::string(other.program);
    return advice;
}

platform::Status refuseEmpty(const std::string& text) {
    if (text.empty()) return platform::fail(platform::ErrorKind::badInput, "文字内容为空");
    return {};
}

platform::Error callerLeft() { return platform::Error(platform::ErrorKind::gone, "客户端已断开，未运行合成"); }

}  // namespace

bool isVoiceName(std::string_view voice) {
    return voice.find_first_of("/\\") == std::string_view::npos && voice.find("..") == std::string_view::npos &&
           !voice.starts_with('.') && !voice.starts_with('-');
}

bool SynthesisStatus::available() const {
    return std::ranges::any_of(programs, &Program::installed);
}

TTSService NewTTSService(const Config& cfg) {
    RunBounds bounds = runBounds(synthesisRunSetting(cfg));
    return TTSService(cfg.TempDir, bounds.runs, bounds.waiting);
}

bool TTSService::IsAvailable() const { return chosenProgram() != nullptr; }

platform::Status TTSService::CheckAvailable() const {
    if (IsAvailable()) return {};
    return platform::fail(platform::ErrorKind::unavailable,
                          "TTS 引擎不可用，" + installAdvice());
}

std::string_view synthesisInstallCommand() { return synthesisPrograms().front().install; }

platform::Result<RunLimit::Place> TTSService::JoinSynthesisLine() const {
    auto place = synthesisRuns->join();
    if (!place) return platform::fail(platform::ErrorKind::busy, "合成排队已满，请稍后重试");
    return std::move(*place);
}

platform::Result<SynthesisResult> TTSService::Synthesize(RunLimit::Place place, const std::string& text,
                                                         const std::string& voice, const std::string& rate,
                                                         const CallerGone& callerGone) const {
    if (auto given = refuseEmpty(text); !given) return platform::fail(std::move(given.error()));
    auto turn = synthesisRuns->waitTurn(std::move(place), callerGone);
    if (!turn) return platform::fail(callerLeft());
    const SynthesisProgram* program = chosenProgram();
    if (!program) return silentWav();
    return run(tempDir, *program, text, voice, program->defaultRate.empty() ? "" : rate);
}

platform::Status TTSService::SynthesizeAtSpeed(RunLimit::Place place, const std::string& text,
                                               const std::function<std::string(std::string_view)>& voiceFor,
                                               double speed, const AudioContainer& to,
                                               const platform::PieceListener& onAudio,
                                               const CallerGone& callerGone) const {
    if (auto given = refuseEmpty(text); !given) return given;
    auto turn = synthesisRuns->waitTurn(std::move(place), callerGone);
    if (!turn) return platform::fail(callerLeft());
    const SynthesisProgram* program = chosenProgram();
    if (!program) return handOn(tempDir, silentWav(), to, speed, onAudio);
    bool takesRate = !program->defaultRate.empty();
    std::string voice = voiceFor(program->program);
    std::string rate = takesRate ? program->rateOf(speed) : "";
    double tempoLeft = takesRate ? 1.0 : speed;
    if (program->streams) return stream(*program, text, std::move(voice), std::move(rate), to, tempoLeft, onAudio);
    auto spoken = run(tempDir, *program, text, std::move(voice), std::move(rate));
    if (!spoken) return platform::fail(std::move(spoken.error()));
    return handOn(tempDir, *spoken, to, tempoLeft, onAudio);
}

std::vector<TTSVoice> TTSService::GetVoices() const {
    for (const SynthesisProgram& program : synthesisPrograms()) {
        if (!program.listVoices || !installed(program)) continue;
        auto voices = program.listVoices();
        if (voices && !voices->empty()) return std::move(*voices);
        break;
    }
    return BuiltinVoices;
}

SynthesisStatus TTSService::GetEngineStatus() const {
    SynthesisStatus status{{}, fallbackEngine, synthesisPrograms().front().defaultVoice, BuiltinVoices.size()};
    for (const SynthesisProgram& program : synthesisPrograms()) {
        bool here = installed(program);
        if (here && status.engine == fallbackEngine) status.engine = program.program;
        status.programs.push_back({program.program, here});
    }
    return status;
}

}  // namespace zorvane
