#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zorvane {

// A language the whisper program knows: its code and its lower-case English name.
struct WhisperLanguage {
    std::string_view code;
    std::string_view name;
};

// In the program's own order; all codes are ISO 639-1 but "haw" and "yue".
extern const std::array<WhisperLanguage, 100> WhisperLanguages;

// Whether `code` is the two-letter code of a language the program knows (lower case only).
bool isWhisperLanguageCode(std::string_view code);

// The English name of a code the program reports, e.g. "chinese" for "zh".
std::optional<std::string_view> whisperLanguageName(std::string_view code);

}  // namespace zorvane
