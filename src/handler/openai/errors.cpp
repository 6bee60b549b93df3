#include "handler/openai/errors.h"

#include <utility>

#include "handler/common/json_reply.h"

namespace zorvane {

std::string_view openAIErrorType(int status) { return status >= 500 ? "server_error" : "invalid_request_error"; }

OpenAIFailureReply openAIFailureReply(platform::ErrorKind kind) {
    using platform::ErrorKind;
    switch (kind) {
        case ErrorKind::badInput:
        case ErrorKind::notOffered:
        case ErrorKind::unreadable: return {.status = 400};
        case ErrorKind::notFound: return {.status = 400, .shouldRetry = "false"};
        case ErrorKind::tooLarge: return {.status = 413, .code = "request_too_large"};
        case ErrorKind::unavailable: return {.status = 503, .code = "engine_unavailable", .shouldRetry = "false"};
        case ErrorKind::busy: return {.status = 503, .shouldRetry = "true", .retryAfter = true};
        case ErrorKind::badOutput: return {.status = 500, .shouldRetry = "false"};
        case ErrorKind::failed:
        case ErrorKind::gone: return {.status = 500};
    }
    std::unreachable();
}

void writeOpenAIError(platform::Response& w, int status, std::string_view message, std::string_view param,
                      std::string_view code) {
    writeJSON(w, status, apiErrorBody(message, openAIErrorType(status), param, code));
}

void writeOpenAIFailure(platform::Response& w, platform::ErrorKind kind, std::string_view message,
                        std::string_view param) {
    OpenAIFailureReply reply = openAIFailureReply(kind);
    if (!reply.shouldRetry.empty()) w.setHeader("x-should-retry", std::string(reply.shouldRetry));
    if (reply.retryAfter) w.setHeader("Retry-After", "1");
    writeOpenAIError(w, reply.status, message, param, reply.code);
}

void writeOpenAIFailure(platform::Response& w, const Refusal& refusal) {
    writeOpenAIFailure(w, refusal.kind, refusal.message, refusal.param);
}

void writeUnreadBody(platform::Response& w, const platform::Error& error, std::int64_t cap,
                     std::string_view otherwise) {
    if (error.kind() != platform::ErrorKind::tooLarge) return writeOpenAIFailure(w, error.kind(), otherwise);
    writeOpenAIFailure(w, error.kind(), "The request body is larger than the limit of " + std::to_string(cap) + " bytes.");
}

}  // namespace zorvane
