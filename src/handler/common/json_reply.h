#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/formats/json_writer.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zorvane {

// Every JSON reply: "application/json", the status, the encoding and one line feed.
void writeJSON(platform::Response& w, int status, const platform::Json& data);

// The error object {"error": message}.
void writeError(platform::Response& w, int status, std::string_view message);

// {"error": {"code", "message", "param", "type"}}, "param" and "code" null when empty: the error
// object of the routes behind the configured key, the compatible API's shape.
platform::Json apiErrorBody(std::string_view message, std::string_view type, std::string_view param,
                            std::string_view code);

// The reply `body` to a failed call on a native route, its status from the failure's kind: a
// full line is 503 with "Retry-After", and whatever else an engine reports, its refusals of a
// language or a voice included, is 500.
void writeFailure(platform::Response& w, platform::ErrorKind kind, const platform::Json& body);

// The first step of every route: false, after a 405 reply, unless the method matches exactly.
bool methodAllowed(const platform::Request& r, platform::Response& w, std::string_view method);

}  // namespace zorvane
