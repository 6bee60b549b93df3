#include "handler/openai/cors.h"

#include <algorithm>

#include "platform/formats/text.h"

namespace zorvane {
namespace {

// How long a browser may keep a preflight's answer, in seconds.
constexpr std::string_view preflightLifetime = "600";

}  // namespace

CorsPolicy CorsPolicy::fromSetting(std::string_view setting) {
    CorsPolicy policy;
    setting = platform::trimSpace(setting);
    if (setting.empty()) return policy;
    if (platform::toLowerUnicode(setting) == "none") {
        policy.mode = Mode::off;
        return policy;
    }
    policy.mode = Mode::listed;
    while (!setting.empty()) {
        std::size_t comma = std::min(setting.find(','), setting.size());
        std::string_view origin = platform::trimSpace(setting.substr(0, comma));
        while (origin.ends_with('/')) origin.remove_suffix(1);
        if (!origin.empty()) policy.origins.emplace_back(origin);
        setting.remove_prefix(std::min(comma + 1, setting.size()));
    }
    return policy;
}

void CorsPolicy::allowOrigin(const platform::Request& r, platform::Response& w) const {
    switch (mode) {
        case Mode::off: return;
        case Mode::anyOrigin: return w.setHeader("Access-Control-Allow-Origin", "*");
        case Mode::listed: break;
    }
    w.setHeader("Vary", "Origin");
    auto origin = r.header("Origin");
    if (origin && std::ranges::find(origins, *origin) != origins.end())
        w.setHeader("Access-Control-Allow-Origin", std::string(*origin));
}

bool CorsPolicy::allowsSocketFrom(const platform::Request& r) const {
    auto origin = r.header("Origin");
    if (!origin) return true;  // not a browser
    std::size_t scheme = origin->find("://");
    if (scheme != std::string_view::npos && origin->substr(scheme + 3) == r.header("Host").value_or("")) return true;
    switch (mode) {
        case Mode::off: return false;
        case Mode::anyOrigin: return true;
        case Mode::listed: return std::ranges::find(origins, *origin) != origins.end();
    }
    return false;
}

void CorsPolicy::answerPreflight(const platform::Request& r, platform::Response& w) const {
    w.setHeader("Allow", "GET, POST, OPTIONS");
    if (mode != Mode::off) {
        allowOrigin(r, w);
        w.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        auto asked = r.header("Access-Control-Request-Headers");
        bool namesSome = asked && !platform::trimSpace(*asked).empty();
        w.setHeader("Access-Control-Allow-Headers", namesSome ? std::string(*asked) : "Authorization, Content-Type");
        w.setHeader("Access-Control-Max-Age", std::string(preflightLifetime));
    }
    w.writeStatus(204);
}

}  // namespace zorvane
