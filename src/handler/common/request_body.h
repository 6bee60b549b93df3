#pragma once

#include <string>

#include "platform/error.h"
#include "platform/http/request.h"

namespace zorvane {

// The rest of the request's body. A failure is too large when the body passed the cap the
// request was given (the request says so), else bad input.
platform::Result<std::string> readRequestBody(platform::Request& r);

}  // namespace zorvane
