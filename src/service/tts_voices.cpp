#include <optional>
#include <string_view>

#include "platform/os/process.h"
#include "platform/formats/text.h"
#include "service/tts_service.h"

namespace zorvane {

const std::vector<TTSVoice> BuiltinVoices = {
    {"zh-CN-XiaoxiaoNeural", "晓晓 (女声)", "Female", "zh-CN"},
    {"zh-CN-YunxiNeural", "云希 (男声)", "Male", "zh-CN"},
    {"zh-CN-XiaoyiNeural", "晓伊 (女声)", "Female", "zh-CN"},
};

namespace {

// Calls `each` with every piece of `text` between the separators, empty pieces included.
template <class Each>
void forEachPiece(std::string_view text, char separator, Each each) {
    for (;;) {
        auto at = text.find(separator);
        each(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

// The trimmed rest of `field` after `prefix`, or nothing when it does not begin with it.
std::optional<std::string> valueAfter(std::string_view field, std::string_view prefix) {
    if (!field.starts_with(prefix)) return std::nullopt;
    return std::string(platform::trimSpace(field.substr(prefix.size())));
}

}  // namespace

std::vector<TTSVoice> TTSService::parseEdgeTTSVoices(std::string_view output) {
    std::vector<TTSVoice> voices;
    forEachPiece(output, '\n', [&](std::string_view rawLine) {
        std::string_view line = platform::trimSpace(rawLine);
        if (line.find("zh-CN") == std::string_view::npos) return;
        TTSVoice voice{"", "", "Unknown", "zh-CN"};
        forEachPiece(line, ',', [&](std::string_view rawField) {
            std::string_view field = platform::trimSpace(rawField);
            if (auto name = valueAfter(field, "Name:"))
                voice.Name = std::move(*name);
            else if (auto gender = valueAfter(field, "Gender:"))
                voice.Gender = std::move(*gender);
        });
        if (voice.Name.empty()) return;
        voice.DisplayName = voice.Name;
        voices.push_back(std::move(voice));
    });
    return voices;
}

std::vector<TTSVoice> TTSService::GetVoices() const {
    if (!edgeTTSAvailable()) return BuiltinVoices;
    auto listing = platform::runProgram("edge-tts", {"--list-voices"},
                                        platform::Streams{platform::Sink::capture, platform::Sink::null});
    if (!listing.ok()) return BuiltinVoices;
    auto voices = parseEdgeTTSVoices(listing.output);
    if (voices.empty()) return BuiltinVoices;
    return voices;
}

platform::Json TTSService::GetEngineStatus() const {
    auto status = platform::Json::object();
    status.set("available", IsAvailable());
    status.set("edge_tts", edgeTTSAvailable());
    status.set("espeak_ng", espeakAvailable());
    status.set("default_voice", "zh-CN-XiaoxiaoNeural");
    status.set("builtin_voices", BuiltinVoices.size());
    // Looked up anew, by the rule Synthesize chooses its engine with.
    switch (chooseEngine()) {
        case SynthesisEngine::edgeTTS: status.set("engine", "edge-tts"); break;
        case SynthesisEngine::espeak: status.set("engine", "espeak-ng"); break;
        case SynthesisEngine::fallback: status.set("engine", "fallback (silent WAV)"); break;
    }
    return status;
}

platform::Json voiceToJson(const TTSVoice& voice) {
    auto json = platform::Json::record();
    json.set("name", voice.Name);
    json.set("display_name", voice.DisplayName);
    json.set("gender", voice.Gender);
    json.set("locale", voice.Locale);
    return json;
}

}  // namespace zorvane
