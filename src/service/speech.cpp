#include "service/speech.h"

namespace zorvane {

platform::Status speak(const TTSService& tts, RunLimit::Place place, const SpeechRequest& request,
                       const platform::PieceListener& onAudio, const CallerGone& callerGone) {
    auto voiceFor = [&](std::string_view program) {
        return request.voiceFor ? request.voiceFor(request.voice, program) : request.voice;
    };
    return tts.SynthesizeAtSpeed(std::move(place), request.text, voiceFor, request.speed, *request.format, onAudio,
                                 callerGone);
}

}  // namespace zorvane
