#include "handler/openai_reply.h"

#include "handler/json_reply.h"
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

bool keyAccepted(const platform::Request& r, platform::Response& w, std::string_view key) {
    if (key.empty()) return true;
    std::string expected = "Bearer ";
    expected += key;
    if (platform::equalInConstantTime(r.header("Authorization").value_or(""), expected)) return true;
    writeOpenAIError(w, 401, "Incorrect API key provided.", "", "invalid_api_key");
    return false;
}

}  // namespace zorvane
