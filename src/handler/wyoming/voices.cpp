#include "handler/wyoming/voices.h"

#include <algorithm>

#include "platform/formats/ascii.h"

namespace zorvane {
namespace {

// Voices espeak-ng ships, one a language.
const WyomingVoice espeakVoices[] = {
    {.name = "cmn", .description = "Chinese (Mandarin)", .language = "zh"},
    {.name = "en-us", .description = "English (America)", .language = "en"},
    {.name = "en-gb", .description = "English (Great Britain)", .language = "en"},
    {.name = "ja", .description = "Japanese", .language = "ja"},
    {.name = "ko", .description = "Korean", .language = "ko"},
    {.name = "de", .description = "German", .language = "de"},
    {.name = "fr-fr", .description = "French (France)", .language = "fr"},
    {.name = "es", .description = "Spanish (Spain)", .language = "es"},
    {.name = "ru", .description = "Russian", .language = "ru"},
};

// edge-tts lists only its Chinese voices; these are offered beside them.
const TTSVoice moreEdgeVoices[] = {
    {"en-US-JennyNeural", "Jenny (Female)", "Female", "en-US"},
    {"en-US-GuyNeural", "Guy (Male)", "Male", "en-US"},
    {"ja-JP-NanamiNeural", "Nanami (Female)", "Female", "ja-JP"},
    {"ja-JP-KeitaNeural", "Keita (Male)", "Male", "ja-JP"},
    {"ko-KR-SunHiNeural", "SunHi (Female)", "Female", "ko-KR"},
    {"ko-KR-InJoonNeural", "InJoon (Male)", "Male", "ko-KR"},
};

WyomingVoice offered(const TTSVoice& voice) {
    return {.name = voice.Name,
            .description = voice.DisplayName.empty() ? voice.Name : voice.DisplayName,
            .language = languageWithoutRegion(voice.Locale)};
}

}  // namespace

std::string languageWithoutRegion(std::string_view tag) {
    return platform::lowerAscii(tag.substr(0, tag.find_first_of("-_")));
}

std::vector<WyomingVoice> voicesOf(std::string_view engine, const std::vector<TTSVoice>& listed) {
    if (engine == "espeak-ng") return {std::begin(espeakVoices), std::end(espeakVoices)};
    if (engine != "edge-tts") return {};
    std::vector<WyomingVoice> voices;
    for (const TTSVoice& voice : listed) voices.push_back(offered(voice));
    for (const TTSVoice& voice : moreEdgeVoices)
        if (std::ranges::none_of(listed, [&](const TTSVoice& had) { return had.Name == voice.Name; }))
            voices.push_back(offered(voice));
    return voices;
}

VoiceChoice chooseVoice(std::span<const WyomingVoice> voices, std::string_view name, std::string_view language) {
    if (!name.empty()) {
        bool known = isVoiceName(name) && std::ranges::any_of(voices, [&](const auto& v) { return v.name == name; });
        return known ? VoiceChoice{.voice = std::string(name)} : VoiceChoice{.unknown = true};
    }
    if (language.empty()) return {};
    auto first = std::ranges::find(voices, languageWithoutRegion(language), &WyomingVoice::language);
    return first == voices.end() ? VoiceChoice{} : VoiceChoice{.voice = first->name};
}

std::vector<WyomingVoice> VoiceCatalog::voices(std::string_view engine) const {
    std::lock_guard lock(mutex_);
    return voicesOf(engine, listed_);
}

bool VoiceCatalog::claimRefresh() {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (claimedAt_ && now - *claimedAt_ < refreshInterval) return false;
    claimedAt_ = now;
    return true;
}

void VoiceCatalog::refresh() {
    auto listed = tts_->GetVoices();
    std::lock_guard lock(mutex_);
    listed_ = std::move(listed);
}

bool VoiceCatalog::firstTimeUnknown(const std::string& name) {
    std::lock_guard lock(mutex_);
    return unknownNames_.insert(name).second;
}

}  // namespace zorvane
