#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zorvane {

// The containers a speech reply can be asked for. pcm is raw 16-bit little-endian mono at 24 kHz.
enum class AudioFormat { mp3, opus, aac, flac, wav, pcm };

std::optional<AudioFormat> audioFormatNamed(std::string_view name);
// The format token the synthesis engine uses for it ("mp3", "wav", ...).
std::string_view formatToken(AudioFormat format);
std::string_view contentTypeOf(AudioFormat format);

// ffmpeg's atempo chain for a speed, each link within the filter's 0.5 to 2.0; empty for 1.
std::string atempoFilter(double speed);

// ffmpeg's arguments that re-encode `input` into `to` at `speed`, written to `output`
// ("pipe:1" for its standard output).
std::vector<std::string> conversionArguments(const std::string& input, AudioFormat to, double speed,
                                             const std::string& output);

// Re-encodes `audio`, whose format token is `from`, into `to` at `speed`, through ffmpeg and
// two temporary files that are gone when it returns.
platform::Result<std::string> convertAudio(std::string_view audio, std::string_view from, AudioFormat to, double speed);

}  // namespace zorvane
