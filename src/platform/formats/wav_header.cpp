#include "platform/formats/wav_header.h"

#include <cstdint>

namespace zorvane::platform {
namespace {

std::uint32_t uint32LE(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<double> wavDurationSeconds(std::string_view start) {
    if (start.size() < 12 || start.substr(0, 4) != "RIFF" || start.substr(8, 4) != "WAVE") return std::nullopt;
    std::uint32_t byteRate = 0;
    // Chunks follow one another, each padded to an even length.
    for (std::size_t at = 12; at + 8 <= start.size();) {
        std::string_view tag = start.substr(at, 4);
        std::uint32_t size = uint32LE(start, at + 4);
        if (tag == "fmt " && size >= 16 && at + 20 <= start.size()) byteRate = uint32LE(start, at + 16);
        if (tag == "data") {
            if (byteRate == 0) return std::nullopt;
            return static_cast<double>(size) / byteRate;
        }
        at += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    return std::nullopt;
}

}  // namespace zorvane::platform
