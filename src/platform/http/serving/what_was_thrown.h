#pragma once

#include <exception>
#include <string>

namespace zorvane::platform {

// The text a log line gives for what was thrown: its what(), or "unknown exception" for a
// value that is no std::exception.
std::string whatWasThrown(std::exception_ptr thrown);

}  // namespace zorvane::platform
