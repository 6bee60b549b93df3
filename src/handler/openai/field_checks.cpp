#include "handler/openai/field_checks.h"

#include <string>

namespace zorvane {

std::optional<Refusal> nulRefusal(std::string_view param, std::string_view value) {
    if (!value.contains('\0')) return std::nullopt;
    return Refusal{platform::ErrorKind::badInput, "'" + std::string(param) + "' must not contain a NUL character.",
                   std::string(param)};
}

}  // namespace zorvane
