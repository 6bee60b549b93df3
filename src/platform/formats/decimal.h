#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The shortest text that reads back as the same double ("0.5", "2", "1e-07"), in no locale.
std::string shortestDecimal(double number);

// A finite decimal number that takes up the whole of `text`, in no locale; nothing otherwise.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace zorvane::platform
