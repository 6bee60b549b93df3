#include "service/espeak_stream.h"

#include <string>
#include <vector>

#include "platform/os/process.h"

namespace zorvane {
namespace {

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

platform::Status speakWithEspeak(const SpeechRequest& request, const std::string& voice,
                                 const platform::PieceListener& onAudio) {
    auto espeak = TTSService::espeakCommand(request.text, voice, "");
    if (!espeak) return platform::fail(std::move(espeak.error()));
    std::vector<platform::Command> commands{std::move(*espeak)};
    platform::Streams streams{.out = platform::Sink::capture, .err = platform::Sink::capture, .onOutput = onAudio};
    UnknownLengthWav wav(onAudio);
    if (needsConversion("wav", request.format, request.speed)) {
        std::vector<std::string> ffmpeg = conversionArguments("pipe:0", request.format, request.speed, "pipe:1");
        // Its input is known to be WAV; only its errors are worth keeping.
        ffmpeg.insert(ffmpeg.begin(), {"-v", "error", "-f", "wav"});
        commands.push_back({"ffmpeg", std::move(ffmpeg)});
    } else {
        streams.onOutput = [&wav](std::string_view piece) { return wav.feed(piece); };
    }
    auto run = platform::runPipeline(commands, streams);
    if (!run.ok()) return platform::fail(TTSService::espeakFailure(std::move(*run.failure), run.output));
    return {};
}

}  // namespace zorvane
