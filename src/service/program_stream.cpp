#include "service/program_stream.h"

#include <string>
#include <vector>

#include "service/audio_conversion.h"

namespace zorvane {
namespace {

// A program writing WAV to a pipe (espeak-ng) writes a header with the largest sizes it can
// before the audio it is still making; this gives it the sizes of unknown length that streaming
// writers use (all bits set) and hands the rest on as it is.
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

platform::RunResult streamProgramOutput(platform::Command program, std::string_view from, const AudioContainer& to,
                                        double speed, const platform::PieceListener& onAudio) {
    std::vector<platform::Command> commands{std::move(program)};
    platform::Streams streams{.out = platform::Sink::capture, .err = platform::Sink::capture, .onOutput = onAudio};
    UnknownLengthWav wav(onAudio);
    if (needsConversion(from, to, speed)) {
        std::vector<std::string> ffmpeg = conversionArguments("pipe:0", to, speed, "pipe:1");
        // Its input's format is known; only its errors are worth keeping.
        ffmpeg.insert(ffmpeg.begin(), {"-v", "error", "-f", std::string(from)});
        commands.push_back({"ffmpeg", std::move(ffmpeg)});
    } else if (from == "wav") {
        streams.onOutput = [&wav](std::string_view piece) { return wav.feed(piece); };
    }
    return platform::runPipeline(commands, streams);
}

}  // namespace zorvane
