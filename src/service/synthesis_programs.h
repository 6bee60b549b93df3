#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/tts_service.h"

namespace zorvane {

// What one run of a speaking program is asked for, its defaults already applied.
struct SynthesisCall {
    const std::string& text;
    const std::string& voice;
    const std::string& rate;  // empty for a program that takes none
    const std::string& outputPath;  // empty: its standard output, for a program that streams
};

// One program the synthesis engine can speak with.
struct SynthesisProgram {
    const char* program;
    std::string_view install;        // the command that installs it
    std::string_view outputPattern;  // of its output file, after tempFilePrefix
    std::string_view format;         // of the audio it writes
    std::string_view defaultVoice;
    std::string_view defaultRate = {};  // empty: it takes no rate, and a speed is left to ffmpeg
    // Its rate for a speed, 1 being its own (edge-tts: "+0%" for 1, "-75%" for 0.25, "+300%"
    // for 4); called only when it takes a rate.
    std::string (*rateOf)(double speed) = nullptr;
    // What it says of a voice it does not have: the words in its output, and the whole line
    // for a voice that is refused before it runs.
    std::string_view saysUnknownVoice;
    std::string (*unknownVoice)(std::string_view voice);
    std::vector<std::string> (*arguments)(const SynthesisCall& call);
    // Whether it can write its audio to its standard output as it makes it, so that speech is
    // handed on while it speaks; one that cannot writes a file that goes on once written.
    bool streams;
    // Its voices, or nothing when it cannot list them; null for a program that lists none.
    std::optional<std::vector<TTSVoice>> (*listVoices)() = nullptr;
};

// The speaking programs, the preferred first.
std::span<const SynthesisProgram> synthesisPrograms();

}  // namespace zorvane
