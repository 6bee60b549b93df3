#pragma once

#include <string>

namespace zorvane::platform {

// The time now as a reply's Date header writes it, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate();

}  // namespace zorvane::platform
