#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// 413 for a body over the cap of `cap` bytes.
void writeTooLarge(platform::Response& w, std::int64_t cap);

// True when no key is configured or the request carries "Authorization: Bearer <key>", the scheme
// in any letter case. The comparison of the key takes the same time wherever it differs.
bool keyMatches(const platform::Request& r, std::string_view key);

// keyMatches, and when it does not, a 401 reply has been written.
bool keyAccepted(const platform::Request& r, platform::Response& w, std::string_view key);

}  // namespace zorvane
