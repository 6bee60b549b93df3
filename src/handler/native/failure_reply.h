#pragma once

#include "platform/error.h"
#include "platform/formats/json_writer.h"
#include "platform/http/response.h"

namespace zorvane {

// Everything a native route's answer to a failure carries besides its body.
struct NativeFailureReply {
    int status;
    bool retryAfter = false;  // "Retry-After: 1": a moment later it may succeed
};

// The answer to a failure of `kind`: a full line is 503 with "Retry-After", and whatever else a
// call meets, a body that cannot be read, a language or voice not offered and an engine that is
// not installed included, is 500.
NativeFailureReply nativeFailureReply(platform::ErrorKind kind);

// The reply `body` to a failed call, with the status and headers nativeFailureReply gives.
void writeFailure(platform::Response& w, platform::ErrorKind kind, const platform::Json& body);

}  // namespace zorvane
