#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zorvane {

// Which web origins may call the compatible routes from a browser.
class CorsPolicy {
public:
    // From ZORVANE_CORS_ORIGINS: empty allows any origin, "none" sends no CORS headers at all,
    // anything else is a comma-separated list of origins such as "https://app.example".
    static CorsPolicy fromSetting(std::string_view setting);

    // Adds Access-Control-Allow-Origin for the request's origin when it is allowed, and
    // "Vary: Origin" when the answer depends on it.
    void allowOrigin(const platform::Request& r, platform::Response& w) const;

    // A preflight: 204 with the allowed origin, the methods and the headers the browser asked for.
    void answerPreflight(const platform::Request& r, platform::Response& w) const;

    // Whether a browser page of the request's origin may open a WebSocket, which browsers open
    // without asking: the page's own origin always, others as the policy allows them.
    bool allowsSocketFrom(const platform::Request& r) const;

private:
    enum class Mode { anyOrigin, listed, off };
    Mode mode = Mode::anyOrigin;
    std::vector<std::string> origins;
};

}  // namespace zorvane
