#pragma once

#include <chrono>
#include <string>

#include "platform/os/process.h"

namespace zorvane::platform {

// Counts a run of `program` by how it ended, with the time it took.
void countRun(const std::string& program, RunEnd end, std::chrono::nanoseconds took);

}  // namespace zorvane::platform
