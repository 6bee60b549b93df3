#include "handler/openai/errors.h"

#include "handler/common/json_reply.h"

namespace zorvane {

void writeOpenAIError(platform::Response& w, int status, std::string_view message, std::string_view param,
                      std::string_view code) {
    std::string_view type = status >= 500 ? "server_error" : "invalid_request_error";
    writeJSON(w, status, apiErrorBody(message, type, param, code));
}

void refuseRetries(platform::Response& w) { w.setHeader("x-should-retry", "false"); }

void writeOpenAIFailure(platform::Response& w, platform::ErrorKind kind, std::string_view message,
                        std::string_view param) {
    using platform::ErrorKind;
    struct Answer {
        int status;
        std::string_view code = {};
        bool noRetry = false;
        bool retryAfter = false;
    };
    Answer answer = [kind]() -> Answer {
        switch (kind) {
            case ErrorKind::badInput:
            case ErrorKind::unsupported:
            case ErrorKind::undecodable: return {400};
            case ErrorKind::unknownVoice: return {400, {}, true};
            case ErrorKind::tooLarge: return {413, "request_too_large"};
            case ErrorKind::unavailable: return {503, "engine_unavailable", true};
            case ErrorKind::queueFull: return {503, {}, false, true};
            case ErrorKind::failed:
            case ErrorKind::callerGone: break;
        }
        return {500};
    }();
    if (answer.noRetry) refuseRetries(w);
    if (answer.retryAfter) w.setHeader("Retry-After", "1");
    writeOpenAIError(w, answer.status, message, param, answer.code);
}

void writeUnreadBody(platform::Response& w, const platform::Error& error, std::int64_t cap,
                     std::string_view otherwise) {
    if (error.kind() != platform::ErrorKind::tooLarge) return writeOpenAIFailure(w, error.kind(), otherwise);
    writeOpenAIFailure(w, error.kind(), "The request body is larger than the limit of " + std::to_string(cap) + " bytes.");
}

}  // namespace zorvane
