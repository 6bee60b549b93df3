#include "service/synthesis_programs.h"

#include <cmath>

#include "platform/os/process.h"
#include "service/tts_voices.h"

namespace zorvane {
namespace {

std::string edgeTTSRate(double speed) {
    long percent = std::lround((speed - 1.0) * 100.0);
    return (percent < 0 ? "" : "+") + std::to_string(percent) + "%";
}

std::string edgeTTSUnknownVoice(std::string_view voice) { return "Invalid voice '" + std::string(voice) + "'."; }

// Each value joined to its option, so that one beginning with "-" is never read as an option.
std::vector<std::string> edgeTTSArguments(const SynthesisCall& call) {
    return {"--voice=" + call.voice, "--rate=" + call.rate, "--text=" + call.text, "--write-media", call.outputPath};
}

std::optional<std::vector<TTSVoice>> edgeTTSVoices() {
    auto listing = platform::runProgram("edge-tts", {"--list-voices"},
                                        platform::Streams{platform::Sink::capture, platform::Sink::null});
    if (!listing.ok()) return std::nullopt;
    return parseEdgeTTSVoices(listing.output);
}

std::string espeakUnknownVoice(std::string_view voice) {
    return "The specified espeak-ng voice does not exist: " + std::string(voice);
}

// "--" keeps a text that begins with a hyphen from being read as an option.
std::vector<std::string> espeakArguments(const SynthesisCall& call) {
    std::vector<std::string> args{"-v", call.voice};
    if (call.outputPath.empty())
        args.emplace_back("--stdout");
    else
        args.insert(args.end(), {"-w", call.outputPath});
    args.insert(args.end(), {"--", call.text});
    return args;
}

const SynthesisProgram programs[] = {
    {
        .program = "edge-tts",
        .install = "pip install edge-tts",
        .outputPattern = "tts-output-*.mp3",
        .format = "mp3",
        .defaultVoice = "zh-CN-XiaoxiaoNeural",
        .defaultRate = "+0%",
        .rateOf = edgeTTSRate,
        .saysUnknownVoice = "Invalid voice '",  // in the exception it ends with
        .unknownVoice = edgeTTSUnknownVoice,
        .arguments = edgeTTSArguments,
        .streams = false,
        .listVoices = edgeTTSVoices,
    },
    {
        .program = "espeak-ng",
        .install = "apt install espeak-ng",
        .outputPattern = "tts-espeak-*.wav",
        .format = "wav",
        .defaultVoice = "zh",
        .saysUnknownVoice = "The specified espeak-ng voice does not exist.",  // on its standard output
        .unknownVoice = espeakUnknownVoice,
        .arguments = espeakArguments,
        .streams = true,
    },
};

}  // namespace

std::span<const SynthesisProgram> synthesisPrograms() { return programs; }

}  // namespace zorvane
