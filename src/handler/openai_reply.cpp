#include "handler/openai_reply.h"

#include <algorithm>

#include "handler/json_reply.h"
#include "platform/formats/ascii.h"
#include "platform/formats/constant_time.h"

namespace zorvane {
namespace {

using platform::Json;

Json nullWhenEmpty(std::string_view text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

void writeOpenAIError(platform::Response& w, int status, std::string_view message, std::string_view param,
                      std::string_view code) {
    std::string_view type = status >= 500 ? "server_error" : "invalid_request_error";
    writeJSON(w, status,
              Json::object().set("error", Json::object()
                                              .set("message", message)
                                              .set("type", type)
                                              .set("param", nullWhenEmpty(param))
                                              .set("code", nullWhenEmpty(code))));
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

bool keyMatches(const platform::Request& r, std::string_view key) {
    if (key.empty()) return true;
    // Authentication schemes are matched in any letter case.
    constexpr std::string_view scheme = "Bearer ";
    std::string_view given = r.header("Authorization").value_or("");
    bool schemeMatches = platform::equalsIgnoringAsciiCase(given.substr(0, scheme.size()), scheme);
    given.remove_prefix(std::min(given.size(), scheme.size()));
    return platform::equalInConstantTime(given, key) && schemeMatches;
}

bool keyAccepted(const platform::Request& r, platform::Response& w, std::string_view key) {
    if (keyMatches(r, key)) return true;
    writeOpenAIError(w, 401, "Incorrect API key provided.", "", "invalid_api_key");
    return false;
}

}  // namespace zorvane
