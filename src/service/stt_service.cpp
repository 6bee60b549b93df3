#include "service/stt_service.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/formats/decimal.h"
#include "platform/formats/text.h"
#include "platform/formats/wav_header.h"
#include "platform/metrics/metrics.h"
#include "platform/os/cores.h"
#include "platform/os/files.h"
#include "platform/os/usable_memory.h"
#include "platform/os/process.h"
#include "platform/os/standard_output.h"
#include "service/audio_containers.h"
#include "service/temp_names.h"
#include "service/transcript_files.h"
#include "service/wav_stream.h"
#include "service/whisper_languages.h"

namespace zorvane {
namespace {

using platform::Error;
using platform::fail;

// `path` without its extension: the part from the last "." after the last "/".
std::string withoutExtension(const std::string& path) {
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// The last element of a path, trailing "/" ignored: "/" for a path of slashes, "." for none.
std::string_view lastPathElement(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view undecodableAudio = "无法解码音频文件";

// The whisper program's OpenMP threads wait for work without spinning, unless the operator says
// otherwise: beside other runs, spinning ones take the cores from those with work.
constexpr std::string_view whisperWaitPolicy = "OMP_WAIT_POLICY=PASSIVE";

// The chunks before a WAV file's samples fit well within this.
constexpr std::size_t wavHeaderReach = 4096;

// The whisper program's option for an output and the extension it gives that file.
struct OutputFile {
    const char* flag;
    const char* extension;
};

OutputFile outputFile(TranscriptKind kind) {
    switch (kind) {
        case TranscriptKind::srt: return {"-osrt", ".srt"};
        case TranscriptKind::vtt: return {"-ovtt", ".vtt"};
        case TranscriptKind::json: return {"-ojf", ".json"};
        case TranscriptKind::text: break;
    }
    return {"-otxt", ".txt"};
}

// The samples of a PCM WAV file as the recognizer takes them: 16 kHz mono in [-1, 1]. Nothing
// for a file that is not one.
std::optional<std::vector<float>> recognitionSamplesOf(const std::string& path) {
    auto bytes = platform::readWholeFile(path);
    if (!bytes) return std::nullopt;
    std::optional<PcmFormat> format;
    std::string pcm;
    WavStream wav([&](PcmFormat f) { return format = f, platform::Status(); },
                  [&](std::string_view samples) { return pcm.append(samples), true; });
    if (!wav.feed(*bytes) || !wav.finish() || !format) return std::nullopt;
    auto mono = toRecognitionPcm(pcm, *format);
    if (!mono) return std::nullopt;
    std::vector<float> samples(mono->size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>((*mono)[2 * i]) |
                                               static_cast<std::uint8_t>((*mono)[2 * i + 1]) << 8) /
                     32768.0f;
    return samples;
}

// The threads the whisper program takes when its command line names none.
unsigned programThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace

const std::vector<std::string> SupportedLanguages = {"zh", "en", "ja", "ko", "auto"};

STTService NewSTTService(const Config& cfg) {
    const bool inProcess =
        parseWhisperEngine(cfg.WhisperEngine).value_or(WhisperEngine::program) == WhisperEngine::library &&
        ResidentWhisper::builtIn();
    RunLimitSetting setting = whisperRunSetting(cfg);
    std::shared_ptr<AutoRunLimit> autoLimit;
    if (setting.concurrency == autoRunLimit) {
        autoLimit = std::make_shared<AutoRunLimit>(cfg.WhisperModel,
                                                   inProcess ? WhisperEngine::library : WhisperEngine::program,
                                                   platform::usableCores(), platform::usableMemory());
        setting.autoLimit = autoLimit->decided().runs;
    }
    RunBounds bounds = runBounds(setting);
    STTService engine(cfg.WhisperBinary, cfg.WhisperModel, cfg.WhisperLanguage, bounds.runs, bounds.waiting,
                      cfg.TempDir, parseThreads(cfg.WhisperThreads).value_or(std::nullopt));
    if (autoLimit) engine.FollowAutoLimit(std::move(autoLimit));
    if (inProcess) {
        // States are kept for as many runs as may run at once.
        unsigned keptStates = bounds.runs ? bounds.runs : std::max(1u, std::thread::hardware_concurrency());
        auto keepLoaded = parseKeepLoaded(cfg.WhisperKeepLoaded).value_or(std::nullopt);
        engine.UseResidentEngine(std::make_shared<ResidentWhisper>(cfg.WhisperModel, keptStates, keepLoaded));
    }
    return engine;
}

bool STTService::IsAvailable() const { return resident ? ResidentWhisper::builtIn() : platform::pathExists(whisperBinary); }

platform::Status STTService::CheckAvailable() const {
    if (IsAvailable()) return {};
    return fail(platform::ErrorKind::unavailable, "STT 引擎未安装，请运行 scripts/setup-whisper.sh");
}

platform::Result<RunLimit::Place> STTService::JoinWhisperLine() const {
    if (autoLimit) autoLimit->follow(*whisperRuns);
    auto place = whisperRuns->join();
    if (!place) return platform::fail(platform::ErrorKind::busy, "识别排队已满，请稍后重试");
    return std::move(*place);
}

// Under ThreadSanitizer a run keeps to one thread: it cannot see the library's OpenMP barriers,
// and would take what the library's threads hand each other for races.
unsigned STTService::Threads() const {
#if ZORVANE_THREAD_SANITIZER
    return 1;
#else
    if (givenThreads) return *givenThreads;
    unsigned limit = whisperRuns->limit();
    return limit ? threadsPerRun(limit, platform::usableCores()) : programThreads();
#endif
}

std::optional<AutoRuns> STTService::AutoLimit() const {
    if (!autoLimit) return std::nullopt;
    return autoLimit->decided();
}

bool STTService::isSupportedLanguage(std::string_view lang) {
    return std::ranges::find(SupportedLanguages, lang) != SupportedLanguages.end();
}

platform::Status STTService::convertToWav(const std::string& inputPath, const std::string& outputPath) {
    // The input is read as one local file, in one of the upload containers: no playlist, concat
    // script or other format that names further files or URLs.
    static const std::string demuxers = uploadDemuxers();
    auto run = platform::runProgram("ffmpeg",
                                    {"-format_whitelist", demuxers, "-protocol_whitelist", "file", "-i",
                                     inputPath, "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", outputPath, "-y"},
                                    {});
    if (!run.ok()) return fail(std::move(*run.failure));
    return {};
}

platform::Result<std::string> STTService::Transcribe(RunLimit::Place place, std::string_view audioData,
                                                     const std::string& format, const std::string& language,
                                                     const CallerGone& callerGone) const {
    auto transcript = TranscribeWith(std::move(place), audioData, format, language, {}, callerGone);
    if (!transcript) return fail(std::move(transcript.error()));
    return std::move(transcript->content);
}

platform::Result<Transcript> STTService::TranscribeWith(RunLimit::Place place, std::string_view audioData,
                                                        const std::string& format, const std::string& language,
                                                        const TranscribeOptions& options,
                                                        const CallerGone& callerGone) const {
    if (auto available = CheckAvailable(); !available) return fail(std::move(available.error()));

    const std::string& lang = language.empty() ? this->language : language;
    bool known = isSupportedLanguage(lang) ||
                 (options.anyWhisperLanguage && isWhisperLanguageCode(lang));
    if (!known)
        return fail(platform::ErrorKind::notOffered, "不支持的语言: " + lang + "，支持的语言: " + platform::joined(SupportedLanguages, ", "));

    auto created = platform::TempFile::create(tempDir, tempFilePattern("stt-*" + storedExtension(format)));
    if (!created) return fail(Error::wrap("创建临时文件失败", std::move(created.error())));
    platform::TempFile tmpFile = std::move(*created);
    const std::string tmpPath = tmpFile.path();
    platform::RemoveOnExit removeTmp(tmpPath);

    if (auto written = tmpFile.writeAll(audioData); !written) {
        tmpFile.close();
        return fail(Error::wrap("写入临时文件失败", std::move(written.error())));
    }
    tmpFile.close();

    std::string inputPath = tmpPath;
    std::optional<platform::RemoveOnExit> removeConverted;
    if (format != "wav" && !format.empty()) {
        std::string convertedPath = tmpPath + ".wav";
        // Registered before ffmpeg runs, so what a failed conversion leaves behind goes too.
        removeConverted.emplace(convertedPath);
        // Unless refused, a failed conversion is no error: the whisper program gets the original file.
        if (convertToWav(tmpPath, convertedPath))
            inputPath = convertedPath;
        else if (options.refuseUndecodable)
            return fail(platform::ErrorKind::unreadable, std::string(undecodableAudio));
    }

    const std::string outputPrefix = withoutExtension(inputPath);
    const std::string outputPath = outputPrefix + outputFile(options.output).extension;
    platform::writeStandardOutput("[stt-debug] inputPath=" + inputPath + ", outputPrefix=" + outputPrefix +
                                  ", outputTxt=" + outputPath + "\n");

    // Registered before the run, so that a stop in the middle of it removes the output too.
    platform::RemoveOnExit removeOutput(outputPath);
    auto turn = whisperRuns->waitTurn(std::move(place), callerGone);
    if (!turn) return fail(platform::ErrorKind::gone, "客户端已断开，未运行 whisper");
    auto transcript = resident ? transcribeInProcess(lang, inputPath, options, callerGone)
                               : transcribeByProgram(lang, inputPath, outputPrefix, options);
    turn.reset();
    if (!transcript) return transcript;
    if (auto header = platform::readFileStart(inputPath, wavHeaderReach))
        transcript->audioSeconds = platform::wavDurationSeconds(*header);
    platform::metrics::countTranscribedSeconds(transcript->audioSeconds.value_or(0));
    return transcript;
}

platform::Result<Transcript> STTService::transcribeByProgram(const std::string& lang, const std::string& inputPath,
                                                             const std::string& outputPrefix,
                                                             const TranscribeOptions& options) const {
    const std::string outputPath = outputPrefix + outputFile(options.output).extension;
    auto run = runWhisper(whisperArguments(lang, inputPath, outputPrefix, options), options);
    if (!run) return fail(Error::wrap("whisper 转录失败", std::move(run.error())));
    // The program ends well but writes nothing when it can read no audio from its input.
    if (options.refuseUndecodable && !platform::pathExists(outputPath))
        return fail(platform::ErrorKind::unreadable, std::string(undecodableAudio));

    auto written = platform::readWholeFile(outputPath);
    if (!written) return fail(Error::wrap("读取转录结果失败", std::move(written.error())));

    Transcript transcript;
    transcript.content = options.output == TranscriptKind::text ? std::string(platform::trimSpace(*written))
                                                                : std::move(*written);
    return transcript;
}

platform::Result<Transcript> STTService::transcribeInProcess(const std::string& lang, const std::string& inputPath,
                                                             const TranscribeOptions& options,
                                                             const CallerGone& callerGone) const {
    auto samples = recognitionSamplesOf(inputPath);
    if (!samples) {
        // Not a PCM WAV file the service reads itself: ffmpeg makes one.
        std::string convertedPath = inputPath + ".pcm.wav";
        platform::RemoveOnExit removeConverted(convertedPath);
        if (convertToWav(inputPath, convertedPath)) samples = recognitionSamplesOf(convertedPath);
    }
    if (!samples || (samples->empty() && options.refuseUndecodable))
        return fail(platform::ErrorKind::unreadable, std::string(undecodableAudio));
    ResidentRequest request{.language = lang,
                            .translate = options.translate,
                            .prompt = options.prompt,
                            .temperature = options.temperature,
                            .tokenTimestamps = options.output == TranscriptKind::json,
                            .threads = static_cast<int>(Threads()),
                            .onSegment = options.onSegment,
                            // Asking costs the run nothing, so a caller that left always ends it.
                            .stop = options.stopWhen ? options.stopWhen : callerGone};
    auto result = resident->transcribe(*samples, request);
    if (!result) return fail(Error::wrap("whisper 转录失败", std::move(result.error())));
    Transcript transcript;
    if (options.output == TranscriptKind::json) transcript.result = std::move(*result);
    else transcript.content = transcriptFile(options.output, *result);
    return transcript;
}

platform::Status STTService::runWhisper(const std::vector<std::string>& args, const TranscribeOptions& options) const {
    platform::Streams streams{.out = platform::Sink::null, .err = platform::Sink::serviceStderr};
    SegmentLines segments(options.onSegment);
    if (options.onSegment) {
        streams.out = platform::Sink::capture;
        streams.onOutput = [&segments](std::string_view piece) { return segments.feed(piece); };
        streams.stopWhen = options.stopWhen;
    }
    auto run = platform::runPipeline({{.program = whisperBinary, .args = args, .environmentDefaults = {std::string(whisperWaitPolicy)}}},
                                     streams);
    if (!run.ok()) return fail(std::move(*run.failure));
    return {};
}

std::vector<std::string> STTService::whisperArguments(const std::string& lang, const std::string& inputPath,
                                                      const std::string& outputPrefix,
                                                      const TranscribeOptions& options) const {
    std::vector<std::string> args = {"-m", whisperModel, "-l", lang, "-f", inputPath,
                                     outputFile(options.output).flag, "-of", outputPrefix};
    if (options.translate) args.push_back("-tr");
    if (!options.prompt.empty()) args.insert(args.end(), {"--prompt", options.prompt});
    if (options.temperature) args.insert(args.end(), {"-tp", platform::shortestDecimal(*options.temperature)});
    // Named only when the program would choose otherwise, so the usual command line stays as it was.
    if (unsigned threads = Threads(); threads != programThreads())
        args.insert(args.end(), {"-t", std::to_string(threads)});
    return args;
}

std::string STTService::ModelName() const { return std::string(lastPathElement(whisperModel)); }

std::optional<std::int64_t> STTService::ModelModifiedAt() const { return platform::modificationTime(whisperModel); }

RecognitionStatus STTService::GetStatus() const {
    if (!resident)
        return {IsAvailable(), platform::pathExists(whisperModel), whisperBinary, whisperModel, ModelName(), language};
    // The file is what the next transcription runs on, loaded already or loaded by it.
    return {IsAvailable(), platform::pathExists(whisperModel), std::string(residentEnginePath), whisperModel,
            ModelName(), language};
}

}  // namespace zorvane
