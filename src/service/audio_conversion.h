#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/os/files.h"
#include "service/audio_containers.h"

namespace zorvane {

// ffmpeg's atempo chain for a speed, each link within the filter's 0.5 to 2.0; empty for 1.
std::string atempoFilter(double speed);

// ffmpeg's arguments that re-encode `input` into the speech container `to` at `speed`, written
// to `output` ("pipe:1" for its standard output).
std::vector<std::string> conversionArguments(const std::string& input, const AudioContainer& to, double speed,
                                             const std::string& output);

// Whether audio in the format token `from` needs ffmpeg to become `to` at `speed`.
bool needsConversion(std::string_view from, const AudioContainer& to, double speed);

// Re-encodes `audio`, whose format token is `from`, into the speech container `to` at `speed`
// through ffmpeg, handing the result on in pieces as ffmpeg writes it. The audio is read from a
// temporary file in `tempDir` that is gone when it returns.
platform::Status convertAudio(const std::string& tempDir, std::string_view audio, std::string_view from,
                              const AudioContainer& to, double speed, const platform::PieceListener& onAudio);

}  // namespace zorvane
