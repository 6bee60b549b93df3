#pragma once

#include <chrono>
#include <cstdint>

namespace zorvane::platform {

// Measures elapsed time on a clock that never jumps.
class MonotonicClock {
public:
    std::int64_t elapsedNanoseconds() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace zorvane::platform
