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

std::optional<std::vector<TTSVoice>> edgeTTSVoices() {
    auto listing = platform::runProgram("edge-tts", {"--list-voices"},
                                        platform::Streams{platform::Sink::capture, platform::Sink::null});
    if (!listing.ok()) return std::nullopt;
    return parseEdgeTTSVoices(listing.output);
}

const SynthesisProgram programs[] = {
    {"edge-tts", "tavrin-tts-output-*.mp3", "mp3", "zh-CN-XiaoxiaoNeural", "+0%", edgeTTSRate,
     // In the exception it ends with.
     "Invalid voice '",
     [](std::string_view voice) { return "Invalid voice '" + std::string(voice) + "'."; },
     // Each value joined to its option, so that one beginning with "-" is never read as an option.
     [](const SynthesisCall& call) {
         return std::vector<std::string>{"--voice=" + call.voice, "--rate=" + call.rate, "--text=" + call.text,
                                         "--write-media", call.outputPath};
     },
     false, edgeTTSVoices},
    {"espeak-ng", "tavrin-tts-espeak-*.wav", "wav", "zh", "", nullptr,
     // On its standard output.
     "The specified espeak-ng voice does not exist.",
     [](std::string_view voice) { return "The specified espeak-ng voice does not exist: " + std::string(voice); },
     // "--" keeps a text that begins with a hyphen from being read as an option.
     [](const SynthesisCall& call) {
         std::vector<std::string> args{"-v", call.voice};
         if (call.outputPath.empty())
             args.emplace_back("--stdout");
         else
             args.insert(args.end(), {"-w", call.outputPath});
         args.insert(args.end(), {"--", call.text});
         return args;
     },
     true, nullptr},
};

}  // namespace

std::span<const SynthesisProgram> synthesisPrograms() { return programs; }

}  // namespace zorvane
