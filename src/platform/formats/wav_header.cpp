#include "platform/formats/wav_header.h"

#include <cstdint>
#include <cstring>

namespace zorvane::platform {
namespace {

std::uint32_t uint32LE(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putUint16LE(char* at, std::uint16_t v) {
    at[0] = static_cast<char>(v);
    at[1] = static_cast<char>(v >> 8);
}

void putUint32LE(char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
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

std::string pcmWavHeader(std::uint32_t sampleRate, std::uint16_t channels, std::uint16_t bitsPerSample,
                         std::uint32_t dataBytes) {
    constexpr std::size_t headerBytes = 44;
    auto frameBytes = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    std::string header(headerBytes, '\0');
    char* bytes = header.data();
    std::memcpy(bytes + 0, "RIFF", 4);
    putUint32LE(bytes + 4, static_cast<std::uint32_t>(headerBytes - 8 + dataBytes));
    std::memcpy(bytes + 8, "WAVE", 4);
    std::memcpy(bytes + 12, "fmt ", 4);
    putUint32LE(bytes + 16, 16);
    putUint16LE(bytes + 20, 1);  // PCM
    putUint16LE(bytes + 22, channels);
    putUint32LE(bytes + 24, sampleRate);
    putUint32LE(bytes + 28, sampleRate * frameBytes);
    putUint16LE(bytes + 32, frameBytes);
    putUint16LE(bytes + 34, bitsPerSample);
    std::memcpy(bytes + 36, "data", 4);
    putUint32LE(bytes + 40, dataBytes);
    return header;
}

}  // namespace zorvane::platform
