#pragma once

#include <string>
#include <string_view>

namespace zorvane {

// What the name of every temporary file of the engines begins with.
inline constexpr std::string_view tempFilePrefix = "tavrin-";

// The pattern of a temporary file whose name goes on with `rest` after the prefix, "*" being
// its random part.
inline std::string tempFilePattern(std::string_view rest) { return std::string(tempFilePrefix).append(rest); }

}  // namespace zorvane
