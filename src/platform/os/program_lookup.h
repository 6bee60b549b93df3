#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The first PATH entry holding an executable non-directory file named `name`.
// Only absolute entries count: a match through "", "." or another relative entry is no match.
// Looked up anew at every call.
std::optional<std::string> findProgram(std::string_view name);

}  // namespace zorvane::platform
