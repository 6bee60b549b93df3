#include "handler/openai/cue_times.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "service/transcript_files.h"

namespace zorvane {
namespace {

constexpr std::string_view arrow = " --> ";
constexpr std::size_t timeLength = 12;  // HH:MM:SS,mmm

bool digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

int number(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// The time at the start of `text` in milliseconds, when it is one.
std::optional<std::int64_t> cueTime(std::string_view text, char separator) {
    if (text.size() < timeLength || text[2] != ':' || text[5] != ':' || text[8] != separator) return std::nullopt;
    std::string_view hours = text.substr(0, 2), minutes = text.substr(3, 2), secs = text.substr(6, 2),
                     millis = text.substr(9, 3);
    if (!digits(hours) || !digits(minutes) || !digits(secs) || !digits(millis)) return std::nullopt;
    return ((number(hours) * 60 + number(minutes)) * 60 + number(secs)) * std::int64_t{1000} + number(millis);
}

// Appends the time at the start of `text`, clamped to `last`.
void appendClamped(std::string& out, std::string_view text, std::int64_t time, std::int64_t last, char separator) {
    if (time > last) out += cueTimeText(last, separator);
    else out += text.substr(0, timeLength);
}

}  // namespace

std::string clampCueTimes(std::string_view text, double seconds, char separator) {
    const auto last = static_cast<std::int64_t>(std::floor(seconds * 1000));
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        auto start = cueTime(line, separator);
        std::string_view afterStart = start ? line.substr(timeLength) : std::string_view{};
        auto finish = afterStart.starts_with(arrow) ? cueTime(afterStart.substr(arrow.size()), separator)
                                                    : std::nullopt;
        if (!finish) {
            out += line;
            continue;
        }
        appendClamped(out, line, *start, last, separator);
        out += arrow;
        std::string_view endTime = afterStart.substr(arrow.size());
        appendClamped(out, endTime, *finish, last, separator);
        out += endTime.substr(timeLength);
    }
    return out;
}

}  // namespace zorvane
