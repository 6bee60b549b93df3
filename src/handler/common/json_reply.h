#pragma once

#include <string_view>

#include "platform/formats/json_writer.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zorvane {

// Every JSON reply: "application/json", the status, the encoding and one line feed.
void writeJSON(platform::Response& w, int status, const platform::Json& data);

// The error object {"error": message}.
void writeError(platform::Response& w, int status, std::string_view message);

// The compatible API's error object: `object`, given "message", "type", "param" and "code",
// "param" and "code" null when empty. Its key order is the one `object` keeps.
platform::Json apiError(platform::Json object, std::string_view message, std::string_view type,
                        std::string_view param, std::string_view code);

// {"error": {"code", "message", "param", "type"}}, the error object sorted by key: the reply of the
// routes behind the configured key to a call that fails.
platform::Json apiErrorBody(std::string_view message, std::string_view type, std::string_view param,
                            std::string_view code);

// The first step of every route: false, after a 405 reply, unless the method matches exactly.
bool methodAllowed(const platform::Request& r, platform::Response& w, std::string_view method);

}  // namespace zorvane
