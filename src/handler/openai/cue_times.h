#pragma once

#include <string>
#include <string_view>

namespace zorvane {

// The subtitle text with every cue time that lies past `seconds` set to `seconds` (rounded down
// to the millisecond). Cue timing lines read "HH:MM:SS<separator>mmm --> HH:MM:SS<separator>mmm",
// with ',' in srt and '.' in vtt; every other byte stays as the program wrote it.
std::string clampCueTimes(std::string_view text, double seconds, char separator);

}  // namespace zorvane
