#include "platform/http/serving/stock_reply.h"

#include <array>
#include <utility>

#include "platform/formats/json_writer.h"

namespace zorvane::platform {
namespace {

constexpr std::array<std::pair<StockStatus, std::string_view>, 6> statusLines = {{
    {StockStatus::badRequest, "400 Bad Request"},
    {StockStatus::expectationFailed, "417 Expectation Failed"},
    {StockStatus::headerFieldsTooLarge, "431 Request Header Fields Too Large"},
    {StockStatus::internalServerError, "500 Internal Server Error"},
    {StockStatus::notImplemented, "501 Not Implemented"},
    {StockStatus::serviceUnavailable, "503 Service Unavailable"},
}};

}  // namespace

std::string_view statusLine(StockStatus status) {
    for (const auto& [known, line] : statusLines)
        if (known == status) return line;
    return statusLines.front().second;
}

std::string closingRefusal(StockStatus status) {
    std::string line(statusLine(status));
    return "HTTP/1.1 " + line + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + line;
}

void replaceWithFailure(Response& response, StockStatus status, std::string_view message) {
    response = Response();
    response.setHeader("Content-Type", "application/json");
    response.writeStatus(static_cast<int>(status));
    response.writeBody(Json::objectSortedByKey().set("error", message).encode() + "\n");
}

}  // namespace zorvane::platform
