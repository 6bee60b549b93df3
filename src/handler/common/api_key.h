#pragma once

#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zorvane {

// True when no key is configured or the request carries "Authorization: Bearer <key>", the scheme
// in any letter case. The comparison of the key takes the same time wherever it differs.
bool keyMatches(const platform::Request& r, std::string_view key);

// keyMatches, and when it does not, a 401 reply has been written.
bool keyAccepted(const platform::Request& r, platform::Response& w, std::string_view key);

}  // namespace zorvane
