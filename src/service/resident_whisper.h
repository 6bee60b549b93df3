#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"
#include "service/run_limit.h"
#include "service/whisper_json.h"
#include "service/whisper_segments.h"

namespace zorvane {

// What one run of the resident engine is asked, as the whisper program's command line would ask it.
struct ResidentRequest {
    std::string language;  // a code the program knows, or "auto"
    bool translate = false;
    std::string prompt;
    std::optional<double> temperature;
    bool tokenTimestamps = false;  // as the program keeps them for its full JSON output
    int threads = 4;
    SegmentListener onSegment = {};  // told each segment as it is decoded; false aborts the run
    CallerGone stop = {};            // asked while the run goes on; yes aborts it
};

// The whisper model held in this process, loaded from its file once and shared by every run,
// each run with a state of its own. A change of the file on disk is loaded for the next run;
// the model it replaces goes when its last run ends. States are kept for reuse, up to
// `keptStates`. With `keepLoaded`, a model no run has used for that long is unloaded.
class ResidentWhisper {
public:
    ResidentWhisper(std::string modelPath, unsigned keptStates, std::optional<std::chrono::seconds> keepLoaded);
    ~ResidentWhisper();
    ResidentWhisper(const ResidentWhisper&) = delete;
    ResidentWhisper& operator=(const ResidentWhisper&) = delete;

    // Whether this build carries the whisper library at all.
    static bool builtIn();

    // Loads the model now, when its file is there and it is not in memory yet.
    platform::Status load() const;
    // Whether a model is in memory.
    bool loaded() const;

    // Transcribes 16 kHz mono samples in [-1, 1]. A stop or a listener's no fails as gone.
    platform::Result<WhisperResult> transcribe(std::span<const float> samples, const ResidentRequest& request) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorvane
