#include "platform/formats/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <optional>

namespace zorvane::platform {
std::optional<CodePoint> decodeFront(std::string_view text) {
    utf8proc_int32_t value = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &value);
    if (length <= 0 || value < 0) return std::nullopt;
    return CodePoint{static_cast<char32_t>(value), static_cast<std::size_t>(length)};
}

namespace {

// A valid sequence has one lead byte, so at most one suffix length decodes exactly.
std::optional<CodePoint> decodeBack(std::string_view text) {
    constexpr std::size_t kMaxSequence = 4;
    for (std::size_t length = 1; length <= kMaxSequence && length <= text.size(); ++length) {
        auto decoded = decodeFront(text.substr(text.size() - length));
        if (decoded && decoded->length == length) return decoded;
    }
    return std::nullopt;
}

bool isWhiteSpace(char32_t value) {
    if ((value >= 0x09 && value <= 0x0D) || value == 0x85) return true;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(value));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}


}  // namespace

void appendUtf8(std::string& out, char32_t codePoint) {
    utf8proc_uint8_t buffer[4];
    auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (; !text.empty(); ++count) {
        auto decoded = decodeFront(text);
        text.remove_prefix(decoded ? decoded->length : 1);
    }
    return count;
}

namespace {

// Each code point mapped by `map`; a byte that is not valid UTF-8 becomes U+FFFD.
template <class Map>
std::string mapCodePoints(std::string_view text, Map map) {
    constexpr utf8proc_int32_t kReplacement = 0xFFFD;
    std::string mapped;
    mapped.reserve(text.size());
    while (!text.empty()) {
        if (auto decoded = decodeFront(text)) {
            appendUtf8(mapped, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(decoded->value))));
            text.remove_prefix(decoded->length);
        } else {
            appendUtf8(mapped, kReplacement);
            text.remove_prefix(1);
        }
    }
    return mapped;
}

bool isAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string toValidUtf8(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    return mapCodePoints(text, [](utf8proc_int32_t value) { return value; });
}

std::string toLowerUnicode(std::string_view text) {
    return mapCodePoints(text, [](utf8proc_int32_t value) { return utf8proc_tolower(value); });
}

std::string_view trimSpace(std::string_view text) {
    while (auto decoded = decodeFront(text)) {
        if (!isWhiteSpace(decoded->value)) break;
        text.remove_prefix(decoded->length);
    }
    while (auto decoded = decodeBack(text)) {
        if (!isWhiteSpace(decoded->value)) break;
        text.remove_suffix(decoded->length);
    }
    return text;
}

}  // namespace zorvane::platform
