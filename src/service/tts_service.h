#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "platform/os/files.h"
#include "service/audio_containers.h"
#include "service/run_limit.h"

namespace zorvane {

struct TTSVoice {
    std::string Name;
    std::string DisplayName;
    std::string Gender;
    std::string Locale;
};

// The three voices offered when no program can list its own.
extern const std::vector<TTSVoice> BuiltinVoices;

struct SynthesisResult {
    std::string audioData;
    std::string format;  // "mp3" or "wav"; empty on failure
};

// What the synthesis engine finds installed, looked up at the call.
struct SynthesisStatus {
    struct Program {
        std::string_view name;
        bool installed;
    };
    std::vector<Program> programs;  // every speaking program, the preferred first
    std::string_view engine;        // what a synthesis would use now
    std::string_view defaultVoice;  // the preferred program's
    std::size_t builtinVoices;

    bool available() const;
};

// The synthesis engine: the first installed of its programs (edge-tts, writing MP3, else
// espeak-ng, writing WAV), else one second of silence. It keeps nothing between calls; which
// programs are installed is looked up at every call. Its temporary files are kept in `tempDir`
// and removed before a call returns. A failure's kind tells an empty text (badInput), a voice
// the program does not have (notFound), a full line (busy) and a caller that left before its
// turn (gone) from a failed run.
// With a limit on synthesis runs, a call waits for its turn before anything of its own runs and
// holds it until its programs, the conversion included, have ended.
class TTSService {
public:
    explicit TTSService(std::string tempDir = Config{}.TempDir, unsigned maxRuns = 0, unsigned maxWaiting = 0)
        : tempDir(std::move(tempDir)),
          synthesisRuns(std::make_shared<RunLimit>(maxRuns, maxWaiting, synthesisRunMetrics)) {}

    bool IsAvailable() const;
    // IsAvailable, else the failure that says what to install.
    platform::Status CheckAvailable() const;
    // A place in line for a synthesis, or, when it would have to wait and the line is full, a
    // refusal saying so. Every synthesis takes one first, from the engine (or a copy of it) that
    // then runs it.
    platform::Result<RunLimit::Place> JoinSynthesisLine() const;
    // `voice` and `rate` empty give the program's defaults; a program that takes no rate ignores it.
    // A call that waits for its turn gives up, with an error, once `callerGone` says yes.
    platform::Result<SynthesisResult> Synthesize(RunLimit::Place place, const std::string& text,
                                                 const std::string& voice, const std::string& rate,
                                                 const CallerGone& callerGone = {}) const;
    // The same at `speed` (1 is the program's own) in the speech container `to`, with the voice
    // `voiceFor` picks for the program that speaks, by its name ("edge-tts", ...), handing the
    // audio on in pieces as it is made. A program that takes no rate leaves the speed to ffmpeg,
    // which runs only when the format or a speed left asks for it: fed from the program's
    // standard output while it speaks when it streams, else from the file it wrote. Once
    // `onAudio` says stop, the programs are stopped.
    platform::Status SynthesizeAtSpeed(RunLimit::Place place, const std::string& text,
                                       const std::function<std::string(std::string_view)>& voiceFor, double speed,
                                       const AudioContainer& to, const platform::PieceListener& onAudio,
                                       const CallerGone& callerGone = {}) const;

    // The voices the first installed program that lists voices lists, else BuiltinVoices.
    // Never empty, never fails.
    std::vector<TTSVoice> GetVoices() const;
    SynthesisStatus GetEngineStatus() const;

private:
    std::string tempDir;
    // Shared by copies of the engine: one limit for the process.
    std::shared_ptr<RunLimit> synthesisRuns;
};

TTSService NewTTSService(const Config& cfg);

// The command that installs the preferred speaking program.
std::string_view synthesisInstallCommand();

// Whether `voice` is a name and nothing else: it holds no "/", "\" or "..", and begins with
// neither "." nor "-". A program given anything else may read it as a path or an option, so
// such a voice never reaches one; it fails as a voice the engine does not know. Empty passes.
bool isVoiceName(std::string_view voice);

}  // namespace zorvane
