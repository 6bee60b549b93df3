#pragma once

#include <functional>
#include <string_view>

namespace zorvane::platform {

// Whether a decoder keeps the member of this key; the values of the others are checked and
// dropped as they are read, so that a body costs only what its caller uses of it.
using WantedKey = std::function<bool(std::string_view key)>;

}  // namespace zorvane::platform
