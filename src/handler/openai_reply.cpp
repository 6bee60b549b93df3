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

void writeTooLarge(platform::Response& w, std::int64_t cap) {
    writeOpenAIError(w, 413, "The request body is larger than the limit of " + std::to_string(cap) + " bytes.", "",
                     "request_too_large");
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
