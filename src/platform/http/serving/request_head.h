#pragma once

#include <optional>

#include "platform/http/request.h"
#include "platform/http/serving/stock_reply.h"

namespace zorvane::platform {

// The status of a request whose head must be refused before it reaches a route: a transfer
// coding other than one final "chunked" (501), a Content-Length that is not one number (400),
// an HTTP/1.1 request without exactly one Host (400), an expectation other than
// "100-continue" (417). `version` is 10 for HTTP/1.0.
std::optional<StockStatus> refusalOf(unsigned version, const HeaderList& headers);

}  // namespace zorvane::platform
