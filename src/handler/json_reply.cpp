#include "handler/json_reply.h"

namespace zorvane {

void writeJSON(platform::Response& w, int status, const platform::Json& data) {
    w.setHeader("Content-Type", "application/json");
    w.writeStatus(status);
    std::string body = data.encode();
    body += '\n';
    w.writeBody(std::move(body));
}

void writeError(platform::Response& w, int status, std::string_view message) {
    writeJSON(w, status, platform::Json::object().set("error", message));
}

void writeFailure(platform::Response& w, platform::ErrorKind kind, const platform::Json& body) {
    if (kind != platform::ErrorKind::queueFull) return writeJSON(w, 500, body);
    w.setHeader("Retry-After", "1");
    writeJSON(w, 503, body);
}

bool methodAllowed(const platform::Request& r, platform::Response& w, std::string_view method) {
    if (r.method() == method) return true;
    writeError(w, 405, "method not allowed");
    return false;
}

}  // namespace zorvane
