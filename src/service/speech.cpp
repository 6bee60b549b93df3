#include "service/speech.h"

namespace zorvane {

platform::Result<std::string> speak(const TTSService& tts, const SpeechRequest& request) {
    auto voiceFor = [&](std::string_view program) {
        return request.voiceFor ? request.voiceFor(request.voice, program) : request.voice;
    };
    auto spoken = tts.SynthesizeAtSpeed(request.text, voiceFor, request.speed);
    if (!spoken) return platform::fail(std::move(spoken.error()));
    if (spoken->audio.format == request.format->speechName && spoken->tempoLeft == 1.0)
        return std::move(spoken->audio.audioData);
    return convertAudio(spoken->audio.audioData, spoken->audio.format, *request.format, spoken->tempoLeft);
}

}  // namespace zorvane
