#include "handler/openai/voices.h"

#include <algorithm>

namespace zorvane {
namespace {

// A voice name of the compatible API and the voice one program speaks it with.
struct MappedVoice {
    std::string_view openAIName;
    std::string_view program;
    std::string_view voice;
};

// By program; the names are listed in the order they first come in.
constexpr MappedVoice mappedVoices[] = {
    {.openAIName = "alloy", .program = "edge-tts", .voice = "en-US-AvaMultilingualNeural"},
    {.openAIName = "ash", .program = "edge-tts", .voice = "en-US-AndrewMultilingualNeural"},
    {.openAIName = "ballad", .program = "edge-tts", .voice = "en-US-ChristopherNeural"},
    {.openAIName = "coral", .program = "edge-tts", .voice = "en-US-EmmaMultilingualNeural"},
    {.openAIName = "echo", .program = "edge-tts", .voice = "en-US-BrianMultilingualNeural"},
    {.openAIName = "fable", .program = "edge-tts", .voice = "en-GB-RyanNeural"},
    {.openAIName = "onyx", .program = "edge-tts", .voice = "en-US-GuyNeural"},
    {.openAIName = "nova", .program = "edge-tts", .voice = "en-US-JennyNeural"},
    {.openAIName = "sage", .program = "edge-tts", .voice = "en-US-AriaNeural"},
    {.openAIName = "shimmer", .program = "edge-tts", .voice = "en-US-MichelleNeural"},
    {.openAIName = "verse", .program = "edge-tts", .voice = "en-US-EricNeural"},
    {.openAIName = "marin", .program = "edge-tts", .voice = "en-US-AvaNeural"},
    {.openAIName = "cedar", .program = "edge-tts", .voice = "en-US-AndrewNeural"},
    {.openAIName = "alloy", .program = "espeak-ng", .voice = "en-us+f3"},
    {.openAIName = "ash", .program = "espeak-ng", .voice = "en-us+m3"},
    {.openAIName = "ballad", .program = "espeak-ng", .voice = "en-us+m2"},
    {.openAIName = "coral", .program = "espeak-ng", .voice = "en-us+f2"},
    {.openAIName = "echo", .program = "espeak-ng", .voice = "en-us+m1"},
    {.openAIName = "fable", .program = "espeak-ng", .voice = "en-gb+m4"},
    {.openAIName = "onyx", .program = "espeak-ng", .voice = "en-us+m7"},
    {.openAIName = "nova", .program = "espeak-ng", .voice = "en-us+f4"},
    {.openAIName = "sage", .program = "espeak-ng", .voice = "en-us+f1"},
    {.openAIName = "shimmer", .program = "espeak-ng", .voice = "en-us+f5"},
    {.openAIName = "verse", .program = "espeak-ng", .voice = "en-us+m5"},
    {.openAIName = "marin", .program = "espeak-ng", .voice = "en-us+anika"},
    {.openAIName = "cedar", .program = "espeak-ng", .voice = "en-us+m6"},
};

}  // namespace

std::string mappedVoiceFor(std::string_view requested, std::string_view program) {
    auto mapped = std::ranges::find_if(mappedVoices, [&](const MappedVoice& row) {
        return row.openAIName == requested && row.program == program;
    });
    return std::string(mapped == std::ranges::end(mappedVoices) ? requested : mapped->voice);
}

std::vector<std::string_view> openAIVoiceNames() {
    std::vector<std::string_view> names;
    for (const auto& row : mappedVoices)
        if (std::ranges::find(names, row.openAIName) == names.end()) names.push_back(row.openAIName);
    return names;
}

}  // namespace zorvane
