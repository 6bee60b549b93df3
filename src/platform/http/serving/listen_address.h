#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace zorvane::platform {

// "listen tcp ADDRESS: WHY", the one wording of every listen failure.
std::unexpected<Error> listenFailure(const std::string& address, std::string_view why);

// The port part of ":PORT": a number, or a service name the system knows.
Result<unsigned short> resolvePort(const std::string& address);

}  // namespace zorvane::platform
