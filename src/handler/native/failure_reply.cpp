#include "handler/native/failure_reply.h"

#include <utility>

#include "handler/common/json_reply.h"

namespace zorvane {

NativeFailureReply nativeFailureReply(platform::ErrorKind kind) {
    using platform::ErrorKind;
    switch (kind) {
        case ErrorKind::busy: return {.status = 503, .retryAfter = true};
        case ErrorKind::failed:
        case ErrorKind::badInput:
        case ErrorKind::tooLarge:
        case ErrorKind::notOffered:
        case ErrorKind::notFound:
        case ErrorKind::unreadable:
        case ErrorKind::badOutput:
        case ErrorKind::unavailable:
        case ErrorKind::gone: return {.status = 500};
    }
    std::unreachable();
}

void writeFailure(platform::Response& w, platform::ErrorKind kind, const platform::Json& body) {
    NativeFailureReply reply = nativeFailureReply(kind);
    if (reply.retryAfter) w.setHeader("Retry-After", "1");
    writeJSON(w, reply.status, body);
}

}  // namespace zorvane
