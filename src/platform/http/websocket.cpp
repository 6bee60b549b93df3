#include "platform/http/websocket.h"

#include "platform/formats/ascii.h"
#include "platform/formats/text.h"

namespace zorvane::platform::websocket {
namespace {

// Calls `each` with every comma-separated item of every field named `name`, trimmed of spaces.
template <typename Each>
void forEachListed(const HeaderList& headers, std::string_view name, Each each) {
    for (const auto& [field, value] : headers) {
        if (!equalsIgnoringAsciiCase(field, name)) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            item = trimSpace(item);
            if (!item.empty()) each(item);
        }
    }
}

bool lists(const HeaderList& headers, std::string_view name, std::string_view token) {
    bool found = false;
    forEachListed(headers, name, [&](std::string_view item) { found = found || equalsIgnoringAsciiCase(item, token); });
    return found;
}

}  // namespace

bool isUpgrade(const Request& request) {
    return request.method() == "GET" && lists(request.headers(), "Connection", "upgrade") &&
           lists(request.headers(), "Upgrade", "websocket");
}

std::vector<std::string> offeredSubprotocols(const Request& request) {
    std::vector<std::string> offered;
    forEachListed(request.headers(), "Sec-WebSocket-Protocol",
                  [&](std::string_view item) { offered.emplace_back(item); });
    return offered;
}

}  // namespace zorvane::platform::websocket
