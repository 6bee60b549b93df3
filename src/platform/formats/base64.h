#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);

// The bytes of standard base64, its padding optional; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace zorvane::platform
