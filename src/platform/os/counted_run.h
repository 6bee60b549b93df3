#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/error.h"

namespace zorvane::platform {

// Counts a run of `program` by how it ended (`failure` as runProgram gives it, none when it
// succeeded), with the time it took.
void countRun(const std::string& program, const std::optional<Error>& failure, std::chrono::nanoseconds took);

}  // namespace zorvane::platform
