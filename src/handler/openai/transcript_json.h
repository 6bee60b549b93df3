#pragma once

#include "platform/formats/json_writer.h"
#include "service/whisper_json.h"

namespace zorvane {

// What a verbose_json reply is to show besides the text.
struct VerboseShape {
    bool translate = false;
    double temperature = 0;  // as asked, reported on every segment
    bool segments = true;
    bool words = false;
};

// {"type": "duration", "seconds": N}, the playing time rounded up to whole seconds.
platform::Json durationUsage(double seconds);

// The verbose_json reply: task, language (by English name), duration, text, segments and/or
// words, usage. No time in it lies beyond `duration`, which is the recording's playing time.
// The program does not report a no-speech probability, so every segment says 0.
platform::Json verboseTranscription(const WhisperResult& result, double duration, const VerboseShape& shape);

}  // namespace zorvane
