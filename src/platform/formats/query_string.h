#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace zorvane::platform {

// Name/value pairs in the order they were given.
using FormValues = std::vector<std::pair<std::string, std::string>>;

// "&"-separated pairs with "+" and percent-escapes decoded. A bad escape or a ";"
// anywhere in a pair fails the whole query.
Result<FormValues> parseQuery(std::string_view rawQuery);

// The first value given for `name`, if any (possibly empty).
std::optional<std::string> firstValue(const FormValues& values, std::string_view name);

}  // namespace zorvane::platform
