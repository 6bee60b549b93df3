#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::platform {

struct RequestTarget {
    std::string path;      // percent-decoded
    std::string rawQuery;  // as sent, without "?"
};

// The path and query of a request line's target, in origin form ("/p?q") or absolute form
// ("http://host/p?q", the scheme in any case, an empty path standing for "/"); nullopt for
// any other form or a bad percent-escape in the path.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

}  // namespace zorvane::platform
