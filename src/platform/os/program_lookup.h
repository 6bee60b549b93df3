#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

// The path of `name` in the first PATH entry holding an executable non-directory file of
// that name. When that first match comes through a relative entry ("", "." or another),
// nothing is found, even if a later absolute entry holds the program too. Looked up anew
// at every call.
std::optional<std::string> findProgram(std::string_view name);

}  // namespace zorvane::platform
