#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "service/auto_run_limit.h"
#include "service/resident_whisper.h"
#include "service/run_limit.h"
#include "service/whisper_json.h"
#include "service/whisper_segments.h"

namespace zorvane {

// What the status reports as the recognizer's binary when the resident engine runs the model.
inline constexpr std::string_view residentEnginePath = "(whisper.cpp library, in process)";

// "zh", "en", "ja", "ko", "auto", in this order.
extern const std::vector<std::string> SupportedLanguages;

// Which of the whisper program's outputs a transcription reads back.
enum class TranscriptKind { text, srt, vtt, json };

// How one transcription runs. The defaults give the native route's command line.
struct TranscribeOptions {
    TranscriptKind output = TranscriptKind::text;
    bool translate = false;              // into English
    std::string prompt = {};             // the initial prompt; empty for none
    std::optional<double> temperature = {};  // the program's own when unset
    bool anyWhisperLanguage = false;     // accept any isWhisperLanguageCode, not only SupportedLanguages
    // An upload that ffmpeg refuses, or that the whisper program reads no audio from, fails as
    // unreadable. Unset, a failed conversion hands the whisper program the upload as it came.
    bool refuseUndecodable = false;
    // Given each segment while the program runs; the transcript is still read back at the end.
    SegmentListener onSegment = {};
    // With onSegment: asked while the program runs; once it says yes, the program is killed at
    // once, without waiting for its next segment.
    CallerGone stopWhen = {};
};

// What the recognition engine finds installed, looked up at the call.
struct RecognitionStatus {
    bool binaryAvailable;
    bool modelLoaded;
    std::string binaryPath;
    std::string modelPath;
    std::string modelName;
    std::string defaultLanguage;

    bool available() const { return binaryAvailable && modelLoaded; }
};

struct Transcript {
    // The trimmed text, or the whole srt or vtt document the program wrote, or its json document
    // when `result` is not there.
    std::string content;
    // What the resident engine found, in place of a json document to read.
    std::optional<WhisperResult> result;
    // The playing time of the audio the program read, when its WAV header tells.
    std::optional<double> audioSeconds;
};

// The recognition engine: audio bytes → ffmpeg (to 16 kHz mono WAV) → the whisper program → text,
// or, with the resident engine, the whisper library in this process in place of the program.
// Every call works on its own temporary files in `tempDir` and removes them before it returns.
// A failure's kind tells an engine that is not installed (unavailable), a language it does not
// offer (notOffered), an upload it cannot decode (unreadable), a full line (busy) and a caller
// that left before its turn (gone) from a failed run.
// With a limit on whisper runs, calls wait for their turn just before the whisper program, with
// a place in line taken before anything of theirs is stored.
class STTService {
public:
    STTService(std::string whisperBinary, std::string whisperModel, std::string language,
               unsigned maxWhisperRuns = 0, unsigned maxWaiting = 0, std::string tempDir = Config{}.TempDir,
               std::optional<unsigned> threads = {})
        : whisperBinary(std::move(whisperBinary)), whisperModel(std::move(whisperModel)),
          language(std::move(language)), tempDir(std::move(tempDir)), givenThreads(threads),
          whisperRuns(std::make_shared<RunLimit>(maxWhisperRuns, maxWaiting, whisperRunMetrics)) {}

    // Whether a file status can be had for the whisper program's path.
    bool IsAvailable() const;
    // IsAvailable, else the failure every transcription begins with.
    platform::Status CheckAvailable() const;
    // A place in line for a whisper run, or, when a transcription would have to wait and the
    // line is full, a refusal saying so. Every transcription takes one first, from the engine
    // (or a copy of it) that then runs it.
    platform::Result<RunLimit::Place> JoinWhisperLine() const;
    // The transcript, trimmed of white space. `language` empty means the configured default.
    // A call that waits for its turn gives up, with an error, once `callerGone` says yes.
    platform::Result<std::string> Transcribe(RunLimit::Place place, std::string_view audioData,
                                             const std::string& format, const std::string& language,
                                             const CallerGone& callerGone = {}) const;
    // The same road with a choice of output, task, prompt and temperature.
    platform::Result<Transcript> TranscribeWith(RunLimit::Place place, std::string_view audioData,
                                                const std::string& format, const std::string& language,
                                                const TranscribeOptions& options,
                                                const CallerGone& callerGone = {}) const;
    RecognitionStatus GetStatus() const;
    // The threads the next whisper run gets.
    unsigned Threads() const;
    // From now on the run limit is what "auto" decides for the model file as it is at each
    // transcription's start.
    void FollowAutoLimit(std::shared_ptr<AutoRunLimit> limit) { autoLimit = std::move(limit); }
    // What "auto" decided, when the limit follows it.
    std::optional<AutoRuns> AutoLimit() const;
    // From now on transcriptions run in this process on `engine`'s model, not by the program.
    void UseResidentEngine(std::shared_ptr<const ResidentWhisper> engine) { resident = std::move(engine); }
    // The resident engine, when transcriptions run on it.
    const ResidentWhisper* ResidentEngine() const { return resident.get(); }
    // The model file's name, the last element of its path.
    std::string ModelName() const;
    // The model file's modification time in Unix seconds, when it can be had.
    std::optional<std::int64_t> ModelModifiedAt() const;

    static platform::Status convertToWav(const std::string& inputPath, const std::string& outputPath);
    static bool isSupportedLanguage(std::string_view lang);

private:
    // The one run of the whisper program per transcription, and its output read back.
    platform::Result<Transcript> transcribeByProgram(const std::string& lang, const std::string& inputPath,
                                                     const std::string& outputPrefix,
                                                     const TranscribeOptions& options) const;
    platform::Status runWhisper(const std::vector<std::string>& args, const TranscribeOptions& options) const;
    // The same on the resident engine, from the WAV file at `inputPath`.
    platform::Result<Transcript> transcribeInProcess(const std::string& lang, const std::string& inputPath,
                                                     const TranscribeOptions& options,
                                                     const CallerGone& callerGone) const;
    std::vector<std::string> whisperArguments(const std::string& lang, const std::string& inputPath,
                                              const std::string& outputPrefix, const TranscribeOptions& options) const;

    std::string whisperBinary;
    std::string whisperModel;
    std::string language;
    std::string tempDir;
    std::optional<unsigned> givenThreads;  // of each run; none: threadsPerRun of the run limit
    // Shared by copies of the engine: one limit for the process.
    std::shared_ptr<RunLimit> whisperRuns;
    std::shared_ptr<const ResidentWhisper> resident;  // none: the program runs
    // Shared by copies of the engine like the limit it sets; none: the limit stays as set.
    std::shared_ptr<AutoRunLimit> autoLimit;
};

STTService NewSTTService(const Config& cfg);

}  // namespace zorvane
