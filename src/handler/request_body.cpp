#include "handler/request_body.h"

namespace zorvane {

platform::Result<std::string> readRequestBody(platform::Request& r) {
    auto body = r.readWholeBody();
    if (body) return body;
    auto kind = r.bodyLimitExceeded() ? platform::ErrorKind::tooLarge : platform::ErrorKind::badInput;
    return platform::fail(std::move(body.error()).withKind(kind));
}

}  // namespace zorvane
