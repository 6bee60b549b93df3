#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// Decodes "%XX" escapes (and "+" as a space where asked); nullopt for a bad escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace zorvane::platform
