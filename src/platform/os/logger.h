#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The process-wide log on standard error: "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n",
// each line in one write so lines of concurrent tasks never mix.
void log(std::string_view message, std::source_location where = std::source_location::current());

// From now on only the calling thread's lines are written. Called when the stop begins: the
// calls it ends are no failures of theirs, and the lines that say the service stops come last.
void logOnlyFromThisThread();

// The line as log() writes it, for a given local time (seconds since the epoch).
std::string formatLogLine(long long epochSeconds, std::string_view file, unsigned line, std::string_view message);

}  // namespace zorvane::platform
