#include "platform/http/router.h"

#include <algorithm>

#include "platform/formats/ascii.h"

namespace zorvane::platform {

void Router::handle(std::string path, Handler handler, Runs runs, BodyReadPlan bodyRead) {
    routes_.push_back(Route{std::move(path), std::move(handler), runs, std::move(bodyRead)});
}

void Router::handleSubtree(std::string prefix, Handler handler, Runs runs, BodyReadPlan bodyRead) {
    routes_.push_back(Route{std::move(prefix), std::move(handler), runs, std::move(bodyRead), true});
}

const Route* Router::find(std::string_view path) const {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        if (!route.subtree && route.path == path) return &route;
        if (route.subtree && path.starts_with(route.path) && (!best || route.path.size() > best->path.size()))
            best = &route;
    }
    // An unclean path is left to the redirect, not handed to a subtree.
    return best && cleanPath(path) == path ? best : nullptr;
}

void Router::answerUnrouted(const Request& request, Response& response) {
    std::string clean = cleanPath(request.path());
    if (clean != request.path()) {
        std::string location = escapePath(clean);
        if (!request.rawQuery().empty()) location += "?" + request.rawQuery();
        response.setHeader("Location", std::move(location));
        response.setHeader("Content-Type", "text/html; charset=utf-8");
        response.writeStatus(301);
        if (request.method() == "GET") response.write("<a href=\"" + escapePath(clean) + "\">Moved Permanently</a>.\n\n");
        return;
    }
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.writeStatus(404);
    response.write("404 page not found\n");
}

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }

    std::string clean;
    for (auto segment : segments) {
        clean += '/';
        clean += segment;
    }
    if (clean.empty()) return "/";
    if (!path.empty() && path.back() == '/') clean += '/';
    return clean;
}

std::string escapePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(path.size());
    for (unsigned char c : path) {
        bool plain = isAsciiAlphanumeric(static_cast<char>(c)) ||
                     std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

}  // namespace zorvane::platform
