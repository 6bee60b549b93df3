#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.h"

namespace zorvane::platform {

// The reply a handler builds; the HTTP server sends it when the handler returns.
class Response {
public:
    // Replaces any earlier value. Ignored once the status has been sent.
    void setHeader(std::string_view name, std::string value);
    // Sends the status; the first call wins and the headers are final from then on.
    void writeStatus(int status);
    // Appends to the body, sending status 200 first when none was sent.
    void write(std::string_view bytes);
    // Takes a whole body over without copying it (status 200 when none was sent).
    void writeBody(std::string bytes);

    int status() const { return status_ == 0 ? 200 : status_; }
    const HeaderList& headers() const { return headers_; }
    std::string& body() { return body_; }
    std::optional<std::string_view> header(std::string_view name) const { return findHeader(headers_, name); }

private:
    int status_ = 0;
    HeaderList headers_;
    std::string body_;
};

}  // namespace zorvane::platform
