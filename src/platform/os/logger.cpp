#include "platform/os/logger.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace zorvane::platform {
namespace {

// Held while a line is checked and written, so that once logOnlyFromThisThread returns no
// other thread's line can still follow.
std::mutex writing;
std::thread::id onlyThread;  // none: every thread's lines

}  // namespace

void logOnlyFromThisThread() {
    std::lock_guard lock(writing);
    onlyThread = std::this_thread::get_id();
}

std::string formatLogLine(long long epochSeconds, std::string_view file, unsigned line, std::string_view message) {
    std::time_t seconds = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);

    if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);

    char stamp[64];
    int stampLength = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    std::string text(stamp, static_cast<std::size_t>(stampLength));
    text.reserve(text.size() + file.size() + message.size() + 16);
    text += file;
    text += ':';
    text += std::to_string(line);
    text += ": ";
    text += message;
    if (message.empty() || message.back() != '\n') text += '\n';
    return text;
}

void log(std::string_view message, std::source_location where) {
    std::string text = formatLogLine(std::time(nullptr), where.file_name(), where.line(), message);
    std::lock_guard lock(writing);
    if (onlyThread != std::thread::id() && onlyThread != std::this_thread::get_id()) return;
    // One write per line; a short write of a log line to a pipe is not retried.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace zorvane::platform
