#include "service/tts_voices.h"

#include <optional>

#include "platform/formats/text.h"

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

std::vector<TTSVoice> parseEdgeTTSVoices(std::string_view output) {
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

}  // namespace zorvane
