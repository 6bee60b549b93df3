#include "service/silent_wav.h"

#include <cstdint>
#include <cstring>

namespace zorvane {

namespace {

constexpr std::uint32_t sampleRate = 16000;
constexpr std::uint16_t channels = 1;
constexpr std::uint16_t bitsPerSample = 16;
constexpr std::uint16_t frameBytes = channels * bitsPerSample / 8;
constexpr std::uint32_t byteRate = sampleRate * frameBytes;
constexpr std::uint32_t dataBytes = byteRate;  // one second
constexpr std::size_t headerBytes = 44;

void writeUint16LE(std::uint8_t* buf, std::uint16_t v) {
    buf[0] = static_cast<std::uint8_t>(v);
    buf[1] = static_cast<std::uint8_t>(v >> 8);
}

void writeUint32LE(std::uint8_t* buf, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

SynthesisResult silentWav() {
    std::string wav(headerBytes + dataBytes, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(wav.data());
    std::memcpy(bytes + 0, "RIFF", 4);
    writeUint32LE(bytes + 4, static_cast<std::uint32_t>(wav.size() - 8));
    std::memcpy(bytes + 8, "WAVE", 4);
    std::memcpy(bytes + 12, "fmt ", 4);
    writeUint32LE(bytes + 16, 16);
    writeUint16LE(bytes + 20, 1);  // PCM
    writeUint16LE(bytes + 22, channels);
    writeUint32LE(bytes + 24, sampleRate);
    writeUint32LE(bytes + 28, byteRate);
    writeUint16LE(bytes + 32, frameBytes);
    writeUint16LE(bytes + 34, bitsPerSample);
    std::memcpy(bytes + 36, "data", 4);
    writeUint32LE(bytes + 40, dataBytes);
    return SynthesisResult{std::move(wav), "wav"};
}

}  // namespace zorvane
