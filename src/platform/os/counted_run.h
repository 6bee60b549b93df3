#pragma once

#include <chrono>
#include <concepts>
#include <string>

#include "platform/os/process.h"

namespace zorvane::platform {

// Counts a run of `program` by how it ended, with the time it took.
void countRun(const std::string& program, const RunResult& result, std::chrono::nanoseconds took);

template <std::invocable Run>
RunResult countedRun(const std::string& program, Run run) {
    auto started = std::chrono::steady_clock::now();
    RunResult result = run();
    countRun(program, result, std::chrono::steady_clock::now() - started);
    return result;
}

}  // namespace zorvane::platform
