#pragma once

#include <string>
#include <string_view>

#include "platform/http/response.h"

namespace zorvane::platform {

// The replies the server writes itself, before or instead of a route's handler, from one table
// of their status lines: refusals of requests it cannot serve (400, 417, 431, 501) and failures
// of its own (500, 503).
enum class StockStatus {
    badRequest = 400,
    expectationFailed = 417,
    headerFieldsTooLarge = 431,
    internalServerError = 500,
    notImplemented = 501,
    serviceUnavailable = 503,
};

// "400 Bad Request", ...
std::string_view statusLine(StockStatus status);

// A refusal that ends the connection: its status line, as plain text, is its body too.
std::string closingRefusal(StockStatus status);

// A failure of the server itself, answered in the shape of the routes' own errors.
void replaceWithFailure(Response& response, StockStatus status, std::string_view message);

}  // namespace zorvane::platform
