#include "service/speech.h"

namespace zorvane {

platform::Status speak(const TTSService& tts, const SpeechRequest& request, const platform::PieceListener& onAudio) {
    auto voiceFor = [&](std::string_view program) {
        return request.voiceFor ? request.voiceFor(request.voice, program) : request.voice;
    };
    return tts.SynthesizeAtSpeed(request.text, voiceFor, request.speed, *request.format, onAudio);
}

}  // namespace zorvane
