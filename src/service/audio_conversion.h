#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "service/audio_containers.h"

namespace zorvane {

// ffmpeg's atempo chain for a speed, each link within the filter's 0.5 to 2.0; empty for 1.
std::string atempoFilter(double speed);

// Re-encodes `audio`, whose format token is `from`, into the speech container `to` at `speed`,
// through ffmpeg and two temporary files that are gone when it returns.
platform::Result<std::string> convertAudio(std::string_view audio, std::string_view from, const AudioContainer& to,
                                           double speed);

}  // namespace zorvane
