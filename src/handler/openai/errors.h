#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zorvane {

// A request turned down with 400, naming the parameter at fault (empty for the body as a whole).
struct Refusal {
    std::string message;
    std::string param;
};

// The error reply of the compatible API: {"error": {"message", "type", "param", "code"}},
// "param" and "code" null when empty. The type follows from the status.
void writeOpenAIError(platform::Response& w, int status, std::string_view message, std::string_view param = {},
                      std::string_view code = {});

// Tells OpenAI's clients that sending the same request again cannot succeed.
void refuseRetries(platform::Response& w);

// The reply to a failed step, its status, code and headers following from the kind: a request
// that cannot be read, a voice or language not offered and audio that cannot be decoded are
// 400, a body over the cap 413, a full line 503 with "Retry-After", an engine that is not
// installed 503, and whatever else fails 500. Retrying cannot help an unknown voice or a missing
// engine, and the reply says so.
void writeOpenAIFailure(platform::Response& w, platform::ErrorKind kind, std::string_view message,
                        std::string_view param = {});

// The reply to a body that could not be read: 413 for one over the cap of `cap` bytes, else 400
// saying `otherwise`.
void writeUnreadBody(platform::Response& w, const platform::Error& error, std::int64_t cap,
                     std::string_view otherwise);

}  // namespace zorvane
