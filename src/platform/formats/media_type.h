#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zorvane::platform {

// A header value of the form `type; name=value; name="quoted value"`.
struct MediaType {
    std::string type;                           // lower-cased, e.g. "multipart/form-data"
    std::map<std::string, std::string> params;  // names lower-cased, values unquoted
};

// Fails on a malformed value or a repeated parameter name.
Result<MediaType> parseMediaType(std::string_view headerValue);

}  // namespace zorvane::platform
