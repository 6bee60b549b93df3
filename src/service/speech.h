#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/os/files.h"
#include "service/audio_conversion.h"
#include "service/tts_service.h"

namespace zorvane {

struct SpeechRequest {
    std::string text;
    std::string voice;  // as asked
    // The voice `voice` stands for when the program named `program` speaks; null passes it on.
    std::string (*voiceFor)(std::string_view voice, std::string_view program) = nullptr;
    double speed = 1.0;  // 0.25 to 4.0
    const AudioContainer* format = speechContainerNamed("mp3");
};

// Speaks through the program the synthesis engine chooses, converting with ffmpeg only when the
// asked format differs from the program's or a speed is left for ffmpeg to apply, and hands the
// audio on in pieces as it is made. Once `onAudio` says stop, the programs are stopped. `place`
// and `callerGone` are TTSService::SynthesizeAtSpeed's.
platform::Status speak(const TTSService& tts, RunLimit::Place place, const SpeechRequest& request,
                       const platform::PieceListener& onAudio, const CallerGone& callerGone = {});

}  // namespace zorvane
