#include "handler/common/json_reply.h"

namespace zorvane {

void writeJSON(platform::Response& w, int status, const platform::Json& data) {
    w.setHeader("Content-Type", "application/json");
    w.writeStatus(status);
    std::string body = data.encode();
    body += '\n';
    w.writeBody(std::move(body));
}

void writeError(platform::Response& w, int status, std::string_view message) {
    writeJSON(w, status, platform::Json::objectSortedByKey().set("error", message));
}

platform::Json apiError(platform::Json object, std::string_view message, std::string_view type,
                        std::string_view param, std::string_view code) {
    auto nullWhenEmpty = [](std::string_view text) { return text.empty() ? platform::Json(nullptr) : platform::Json(text); };
    object.set("message", message).set("type", type);
    object.set("param", nullWhenEmpty(param)).set("code", nullWhenEmpty(code));
    return object;
}

platform::Json apiErrorBody(std::string_view message, std::string_view type, std::string_view param,
                            std::string_view code) {
    return platform::Json::objectSortedByKey().set(
        "error", apiError(platform::Json::objectSortedByKey(), message, type, param, code));
}

bool methodAllowed(const platform::Request& r, platform::Response& w, std::string_view method) {
    if (r.method() == method) return true;
    writeError(w, 405, "method not allowed");
    return false;
}

}  // namespace zorvane
