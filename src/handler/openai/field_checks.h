#pragma once

#include <optional>
#include <string_view>

#include "handler/openai/errors.h"

namespace zorvane {

// The refusal of a field bound for a program's command line that holds a NUL character, which
// no argument can carry; none when it holds none.
std::optional<Refusal> nulRefusal(std::string_view param, std::string_view value);

}  // namespace zorvane
