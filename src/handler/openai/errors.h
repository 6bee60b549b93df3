#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zorvane {

// A request turned down, naming the parameter at fault (empty for the body as a whole); its kind
// chooses the reply as a failure's does.
struct Refusal {
    platform::ErrorKind kind;
    std::string message;
    std::string param;
};

// "server_error" for a status of 500 and up, else "invalid_request_error".
std::string_view openAIErrorType(int status);

// Everything the compatible API's answer to a failure carries besides its message and param.
struct OpenAIFailureReply {
    int status;
    std::string_view code = {};  // null when empty
    // "x-should-retry": "false" when sending the same request again cannot help, "true" when a
    // moment later it may; empty: no such header.
    std::string_view shouldRetry = {};
    bool retryAfter = false;     // "Retry-After: 1": a moment later it may
    std::string_view type() const { return openAIErrorType(status); }
};

// The answer to a failure of `kind`, in a whole reply and in a stream's "error" event alike: bad
// input, a language not offered and an upload that cannot be read are 400; a voice not found is
// 400 that says retrying cannot help; a body over the cap is 413; a full line is 503 with
// "Retry-After" that says retrying may help; an engine not installed is 503 and its output that cannot be read 500, both
// saying retrying cannot help; whatever else fails is 500.
OpenAIFailureReply openAIFailureReply(platform::ErrorKind kind);

// The error reply of the compatible API: {"error": {"message", "type", "param", "code"}},
// "param" and "code" null when empty. The type follows from the status.
void writeOpenAIError(platform::Response& w, int status, std::string_view message, std::string_view param = {},
                      std::string_view code = {});

// The reply to a failed step: its status, code and headers as openAIFailureReply gives them.
void writeOpenAIFailure(platform::Response& w, platform::ErrorKind kind, std::string_view message,
                        std::string_view param = {});
void writeOpenAIFailure(platform::Response& w, const Refusal& refusal);

// The reply to a body that could not be read: 413 for one over the cap of `cap` bytes, else 400
// saying `otherwise`.
void writeUnreadBody(platform::Response& w, const platform::Error& error, std::int64_t cap,
                     std::string_view otherwise);

}  // namespace zorvane
