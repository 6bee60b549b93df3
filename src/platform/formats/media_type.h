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

// Fails on a malformed value or a repeated parameter name. RFC 2231 parameters
// (`filename*=UTF-8''%E5%BD%95.mp3`, `name*0=...; name*1*=...`) are decoded under their plain
// name and take the place of its plain value; one that cannot be decoded counts as absent.
Result<MediaType> parseMediaType(std::string_view headerValue);

}  // namespace zorvane::platform
