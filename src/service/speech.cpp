#include "service/speech.h"

#include <algorithm>
#include <cmath>

#include "service/espeak_stream.h"

namespace zorvane {
namespace {

// The size of the pieces a finished file is handed on in.
constexpr std::size_t pieceSize = 64 * 1024;

}  // namespace

const std::array<VoiceMapping, 13> MappedVoices = {{
    {"alloy", "en-US-AvaMultilingualNeural", "en-us+f3"},
    {"ash", "en-US-AndrewMultilingualNeural", "en-us+m3"},
    {"ballad", "en-US-ChristopherNeural", "en-us+m2"},
    {"coral", "en-US-EmmaMultilingualNeural", "en-us+f2"},
    {"echo", "en-US-BrianMultilingualNeural", "en-us+m1"},
    {"fable", "en-GB-RyanNeural", "en-gb+m4"},
    {"onyx", "en-US-GuyNeural", "en-us+m7"},
    {"nova", "en-US-JennyNeural", "en-us+f4"},
    {"sage", "en-US-AriaNeural", "en-us+f1"},
    {"shimmer", "en-US-MichelleNeural", "en-us+f5"},
    {"verse", "en-US-EricNeural", "en-us+m5"},
    {"marin", "en-US-AvaNeural", "en-us+anika"},
    {"cedar", "en-US-AndrewNeural", "en-us+m6"},
}};

namespace {

// What the engines say when asked for a voice they do not have: espeak-ng on its standard
// output, edge-tts in the exception it ends with.
constexpr std::array<std::string_view, 2> unknownVoiceMessages = {
    "The specified espeak-ng voice does not exist.",
    "Invalid voice '",
};

}  // namespace

std::string edgeTTSRate(double speed) {
    long percent = std::lround((speed - 1.0) * 100.0);
    return (percent < 0 ? "" : "+") + std::to_string(percent) + "%";
}

std::string voiceFor(std::string_view requested, SynthesisEngine engine) {
    for (const auto& voice : MappedVoices)
        if (voice.name == requested) return std::string(engine == SynthesisEngine::edgeTTS ? voice.edgeTTS : voice.espeak);
    return std::string(requested);
}

bool isUnknownVoice(const platform::Error& error) {
    return std::ranges::any_of(unknownVoiceMessages,
                               [&](std::string_view said) { return error.message().contains(said); });
}

platform::Status speak(const TTSService& tts, const SpeechRequest& request, const platform::PieceListener& onAudio) {
    if (request.text.empty()) return platform::fail("文字内容为空");
    SynthesisEngine engine = tts.chooseEngine();
    std::string voice = voiceFor(request.voice, engine);
    if (engine == SynthesisEngine::espeak) return speakWithEspeak(request, voice, onAudio);
    // edge-tts can only write a file: what it wrote goes on once it is written.
    auto spoken = engine == SynthesisEngine::edgeTTS
                      ? tts.synthesizeEdgeTTS(request.text, voice, edgeTTSRate(request.speed))
                      : tts.synthesizeFallback();
    if (!spoken) return platform::fail(std::move(spoken.error()));
    // edge-tts speaks at the asked speed itself; the fallback's audio is sped up by ffmpeg.
    double tempo = engine == SynthesisEngine::edgeTTS ? 1.0 : request.speed;
    if (needsConversion(spoken->format, request.format, tempo))
        return convertAudio(spoken->audioData, spoken->format, request.format, tempo, onAudio);
    std::string_view audio = spoken->audioData;
    for (std::size_t at = 0; at < audio.size(); at += pieceSize)
        if (!onAudio(audio.substr(at, std::min(pieceSize, audio.size() - at)))) break;
    return {};
}

}  // namespace zorvane
