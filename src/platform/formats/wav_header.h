#pragma once

#include <optional>
#include <string_view>

namespace zorvane::platform {

// The playing time of a RIFF WAVE file from its first bytes: the "data" chunk's size over
// the "fmt " chunk's byte rate. Nothing when those chunks are not within `start`.
std::optional<double> wavDurationSeconds(std::string_view start);

}  // namespace zorvane::platform
