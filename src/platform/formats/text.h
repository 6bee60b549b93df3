#pragma once

#include <cstddef>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace zorvane::platform {

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes of UTF-8
};

// The code point `text` starts with, or nullopt when its first bytes are not valid UTF-8
// (overlong forms and surrogates included).
std::optional<CodePoint> decodeFront(std::string_view text);

// How many characters `text` holds, each byte that is not part of valid UTF-8 counted as one.
std::size_t characterCount(std::string_view text);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

// Unicode lower-casing; bytes that are not valid UTF-8 become U+FFFD.
std::string toLowerUnicode(std::string_view text);

// The items one after another with `separator` between them: "zh, en, ja".
template <std::ranges::input_range Items>
std::string joined(const Items& items, std::string_view separator) {
    std::string text;
    bool first = true;
    for (const auto& item : items) {
        if (!first) text += separator;
        text += item;
        first = false;
    }
    return text;
}

// Removes white space (Unicode's White_Space, U+3000 included) at both ends.
// The bytes in between are kept as they are, valid UTF-8 or not.
std::string_view trimSpace(std::string_view text);

}  // namespace zorvane::platform
