#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/os/files.h"
#include "service/audio_conversion.h"
#include "service/tts_service.h"

namespace zorvane {

// A named voice of the compatible speech API and the voice each program speaks it with.
struct VoiceMapping {
    std::string_view name;
    std::string_view edgeTTS;
    std::string_view espeak;
};

extern const std::array<VoiceMapping, 13> MappedVoices;

struct SpeechRequest {
    std::string text;
    std::string voice;   // a name of MappedVoices, or any voice the engine knows
    double speed = 1.0;  // 0.25 to 4.0
    AudioFormat format = AudioFormat::mp3;
};

// edge-tts's --rate for a speed: "+0%" for 1, "-75%" for 0.25, "+300%" for 4.
std::string edgeTTSRate(double speed);

// The voice `requested` stands for when `engine` speaks; other names pass through.
std::string voiceFor(std::string_view requested, SynthesisEngine engine);

// Whether a failure of speak() is the engine's refusal of a voice it does not have.
bool isUnknownVoice(const platform::Error& error);

// Speaks through the engine the synthesis engine chooses, converting with ffmpeg only when the
// asked format differs from the engine's or a speed is left for ffmpeg to apply, and hands the
// audio on in pieces as it is made. Once `onAudio` says stop, the programs are stopped.
platform::Status speak(const TTSService& tts, const SpeechRequest& request, const platform::PieceListener& onAudio);

}  // namespace zorvane
