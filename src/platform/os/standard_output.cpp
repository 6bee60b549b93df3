/*
 * Passes the text straight to the descriptor, bypassing stdio and iostream buffers.
 */
#include "platform/os/standard_output.h"

#include <unistd.h>

namespace zorvane::platform {

void writeStandardOutput(std::string_view text) {
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace zorvane::platform
