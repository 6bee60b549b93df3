#pragma once

#include <chrono>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/router.h"
#include "platform/metrics/metrics.h"

namespace zorvane::platform {

// A request in flight; when it goes, the request is counted by its route's pattern, method
// and the reply's status, with the time since it came.
class CountedRequest {
public:
    CountedRequest(const Route* route, const Request& request, const Response& response)
        : route_(route ? std::string_view(route->path) : std::string_view("unrouted")), request_(request),
          response_(response) {}
    CountedRequest(const CountedRequest&) = delete;
    CountedRequest& operator=(const CountedRequest&) = delete;
    ~CountedRequest() {
        metrics::countRequest(route_, request_.method(), response_.status(), std::chrono::steady_clock::now() - came_);
    }

private:
    std::string_view route_;
    const Request& request_;
    const Response& response_;
    std::chrono::steady_clock::time_point came_ = std::chrono::steady_clock::now();
    metrics::Held inFlight_{metrics::Level::requestsInFlight};
};

}  // namespace zorvane::platform
