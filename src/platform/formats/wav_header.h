#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The playing time of a RIFF WAVE file from its first bytes: the "data" chunk's size over
// the "fmt " chunk's byte rate. Nothing when those chunks are not within `start`.
std::optional<double> wavDurationSeconds(std::string_view start);

// The canonical 44-byte header of a PCM WAV file whose samples, `dataBytes` of them, follow it.
std::string pcmWavHeader(std::uint32_t sampleRate, std::uint16_t channels, std::uint16_t bitsPerSample,
                         std::uint32_t dataBytes);

}  // namespace zorvane::platform
