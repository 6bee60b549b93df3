#include "service/speech_stream.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace zorvane {
namespace {

// The size of the pieces a finished file is handed on in.
constexpr std::size_t pieceSize = 64 * 1024;

void handOnInPieces(std::string_view audio, const platform::PieceListener& onAudio) {
    for (std::size_t at = 0; at < audio.size(); at += pieceSize)
        if (!onAudio(audio.substr(at, std::min(pieceSize, audio.size() - at)))) return;
}

// espeak-ng writes a WAV header with the largest sizes it can before the audio it is still
// making; this gives it the sizes of unknown length that streaming writers use (all bits set)
// and hands the rest on as it is.
class UnknownLengthWav {
public:
    explicit UnknownLengthWav(const platform::PieceListener& onAudio) : onAudio_(onAudio) {}

    bool feed(std::string_view piece) {
        if (headerSent_) return onAudio_(piece);
        header_.append(piece);
        if (header_.size() < canonicalHeader) return true;
        if (header_.compare(0, 4, "RIFF") == 0 && header_.compare(36, 4, "data") == 0) {
            header_.replace(4, 4, unknownSize);
            header_.replace(40, 4, unknownSize);
        }
        headerSent_ = true;
        return onAudio_(header_);
    }

private:
    static constexpr std::size_t canonicalHeader = 44;  // RIFF, fmt and data chunk heads
    static constexpr std::string_view unknownSize = "\xff\xff\xff\xff";
    const platform::PieceListener& onAudio_;
    std::string header_;
    bool headerSent_ = false;
};

}  // namespace

platform::Status speakInPieces(const TTSService& tts, const SpeechRequest& request,
                               const platform::PieceListener& onAudio) {
    if (request.text.empty()) return platform::fail("文字内容为空");
    if (tts.chooseEngine() != SynthesisEngine::espeak) {
        auto audio = speak(tts, request);
        if (!audio) return platform::fail(std::move(audio.error()));
        handOnInPieces(*audio, onAudio);
        return {};
    }
    auto espeak = TTSService::espeakCommand(request.text, voiceFor(request.voice, SynthesisEngine::espeak), "");
    if (!espeak) return platform::fail(std::move(espeak.error()));
    std::vector<platform::Command> commands{std::move(*espeak)};
    platform::Streams streams{.out = platform::Sink::capture, .err = platform::Sink::capture, .onOutput = onAudio};
    // As speak() does, the engine's own WAV at its own speed goes without ffmpeg.
    UnknownLengthWav wav(onAudio);
    if (request.format == AudioFormat::wav && request.speed == 1.0) {
        streams.onOutput = [&wav](std::string_view piece) { return wav.feed(piece); };
    } else {
        std::vector<std::string> ffmpeg = conversionArguments("pipe:0", request.format, request.speed, "pipe:1");
        // Its input is known to be WAV; only its errors are worth keeping.
        ffmpeg.insert(ffmpeg.begin(), {"-v", "error", "-f", "wav"});
        commands.push_back({"ffmpeg", std::move(ffmpeg)});
    }
    auto run = platform::runPipeline(commands, streams);
    if (!run.ok()) return platform::fail(TTSService::espeakFailure(std::move(*run.failure), run.output));
    return {};
}

}  // namespace zorvane
