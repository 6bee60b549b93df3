#pragma once

#include <string_view>

namespace zorvane::platform {

// Writes `text` to standard output at once, in one write, with no buffering in between.
// A failed write is ignored.
void writeStandardOutput(std::string_view text);

}  // namespace zorvane::platform
