#include "service/speech_stream.h"

#include <algorithm>

#include "platform/os/process.h"

namespace zorvane {
namespace {

// The size of the pieces a finished file is handed on in.
constexpr std::size_t pieceSize = 64 * 1024;

void handOnInPieces(std::string_view audio, const platform::PieceListener& onAudio) {
    for (std::size_t at = 0; at < audio.size(); at += pieceSize)
        if (!onAudio(audio.substr(at, std::min(pieceSize, audio.size() - at)))) return;
}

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
    platform::Command ffmpeg{"ffmpeg", conversionArguments("pipe:0", request.format, request.speed, "pipe:1")};
    auto run = platform::runPipeline({std::move(*espeak), std::move(ffmpeg)},
                                     {.out = platform::Sink::capture, .err = platform::Sink::null, .onOutput = onAudio});
    if (!run.ok()) return platform::fail(platform::Error::wrap("espeak-ng 合成失败", std::move(*run.failure)));
    return {};
}

}  // namespace zorvane
