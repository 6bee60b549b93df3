#include "platform/formats/decimal.h"

#include <charconv>
#include <cmath>

namespace zorvane::platform {

std::string shortestDecimal(double number) {
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, written.ptr);
}

std::optional<double> parseDecimal(std::string_view text) {
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

}  // namespace zorvane::platform
