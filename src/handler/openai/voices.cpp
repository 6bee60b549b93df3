#include "handler/openai/voices.h"

#include <algorithm>
#include <iterator>

namespace zorvane {
namespace {

// The voice names of the compatible API and the voice each program speaks them with.
struct MappedVoice {
    std::string_view name;
    std::string_view edgeTTS;
    std::string_view espeak;
};

constexpr MappedVoice mappedVoices[] = {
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
};

// Which column of mappedVoices each program speaks from.
struct VoiceColumn {
    std::string_view program;
    std::string_view MappedVoice::*voice;
};

constexpr VoiceColumn voiceColumns[] = {
    {"edge-tts", &MappedVoice::edgeTTS},
    {"espeak-ng", &MappedVoice::espeak},
};

}  // namespace

std::string mappedVoiceFor(std::string_view requested, std::string_view program) {
    auto voice = std::ranges::find(mappedVoices, requested, &MappedVoice::name);
    auto column = std::ranges::find(voiceColumns, program, &VoiceColumn::program);
    if (voice == std::end(mappedVoices) || column == std::end(voiceColumns)) return std::string(requested);
    return std::string((*voice).*(column->voice));
}

std::vector<std::string_view> openAIVoiceNames() {
    std::vector<std::string_view> names;
    for (const auto& voice : mappedVoices) names.push_back(voice.name);
    return names;
}

}  // namespace zorvane
