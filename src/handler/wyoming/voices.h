#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/tts_service.h"

namespace zorvane {

// A voice as the info event offers it: the name a synthesis asks for, words for people, and the
// one language it speaks, without a region ("zh", "en").
struct WyomingVoice {
    std::string name;
    std::string description;
    std::string language;
};

// "zh-CN" → "zh", "EN_us" → "en": the language of a tag, which is what Home Assistant matches
// a pipeline's "zh-CN" or "en-US" against.
std::string languageWithoutRegion(std::string_view tag);

// The voices `engine` (a speaking program's name) can speak: a table of espeak-ng's own, or
// what edge-tts listed with some of its English, Japanese and Korean voices; none for the
// silent fallback.
std::vector<WyomingVoice> voicesOf(std::string_view engine, const std::vector<TTSVoice>& listed);

// The voice a synthesis speaks with, empty for the program's default.
struct VoiceChoice {
    std::string voice = {};
    bool unknown = false;  // a name was asked for that is not among the voices
};

// A name among `voices` is that voice; any other name, a path or an option included, is the
// default, as unknown. Without a name, a language ("ja", "en-US") is the first voice of it, and
// the default when there is none.
VoiceChoice chooseVoice(std::span<const WyomingVoice> voices, std::string_view name, std::string_view language);

// The voices of the engine in use, with what edge-tts listed last: its list may wait on the
// network, so it is kept and refreshed away from the events.
class VoiceCatalog {
public:
    explicit VoiceCatalog(const TTSService& tts) : tts_(&tts) {}

    // The voices of `engine`, the one in use, with what was listed last.
    std::vector<WyomingVoice> voices(std::string_view engine) const;
    // Whether a list is older than the refresh interval, or none was taken yet; true once for
    // each stale list, so that one caller refreshes it.
    bool claimRefresh();
    // Asks the engine for its list: may wait on edge-tts.
    void refresh();
    // True the first time `name` is asked for as an unknown voice, so that each is logged once.
    bool firstTimeUnknown(const std::string& name);

private:
    static constexpr std::chrono::minutes refreshInterval{10};

    const TTSService* tts_;
    mutable std::mutex mutex_;
    std::vector<TTSVoice> listed_ = BuiltinVoices;
    std::optional<std::chrono::steady_clock::time_point> claimedAt_;
    std::set<std::string> unknownNames_;
};

}  // namespace zorvane
