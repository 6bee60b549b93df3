// Percent-decoding, with and without "+" as a space.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "platform/formats/percent_decode.h"

namespace {

using zorvane::platform::percentDecode;

// Escapes every byte but letters and digits, in upper- or lower-case hex by `lowerHex`.
std::string percentEncode(std::string_view text, bool lowerHex) {
    const char* hex = lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            encoded += static_cast<char>(c);
            continue;
        }
        encoded += '%';
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
    }
    return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = inputText(data, size);
    for (bool plusIsSpace : {false, true}) {
        auto decoded = percentDecode(input, plusIsSpace);
        bool nothingToDecode = input.find('%') == std::string_view::npos &&
                               (!plusIsSpace || input.find('+') == std::string_view::npos);
        if (nothingToDecode) require(decoded == input, "text without escapes decodes to itself");
        if (decoded) require(decoded->size() <= input.size(), "decoding never lengthens");
        if (decoded && plusIsSpace)
            require(decoded->size() == percentDecode(input, false)->size(), "\"+\" decodes to one byte either way");
        for (bool lowerHex : {false, true})
            require(percentDecode(percentEncode(input, lowerHex), plusIsSpace) == input,
                    "an encoded text decodes back to itself");
    }
    return 0;
}
