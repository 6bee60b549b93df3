#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/http/request.h"

namespace zorvane::platform {

struct JsonMember {
    enum class Kind { string, null, other };
    std::string key;
    Kind kind;
    std::string text;      // the value when it is a string
    std::string typeName;  // "number", "boolean", "array", "object" when it is none of the above
};

// Reads the request body only as far as its first JSON value and returns that value's
// members, in body order with repeated keys kept, when it is an object; nullopt when it is
// null. Anything after the value is left unread. Strings come out as valid UTF-8: a lone
// surrogate escape or a stray byte becomes U+FFFD. Members may nest 10,000 levels deep.
// Fails, saying what and at which offset, on an empty body, bad JSON, or another kind of value.
Result<std::optional<std::vector<JsonMember>>> readFirstJsonObject(Request& request);

}  // namespace zorvane::platform
