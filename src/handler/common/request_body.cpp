#include "handler/common/request_body.h"

namespace zorvane {

platform::Result<std::string> readRequestBody(platform::Request& r) {
    auto body = r.readWholeBody();
    if (body) return body;
    if (body.error().kind() == platform::ErrorKind::tooLarge) return body;
    return platform::fail(std::move(body.error()).withKind(platform::ErrorKind::badInput));
}

}  // namespace zorvane
