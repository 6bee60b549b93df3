#pragma once

#include <string>
#include <string_view>

namespace zorvane::platform {

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);

}  // namespace zorvane::platform
