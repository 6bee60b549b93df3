#include "platform/http/serving/request_target.h"

#include "platform/formats/ascii.h"
#include "platform/formats/percent_decode.h"

namespace zorvane::platform {
namespace {

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
    bool absolute = false;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (startsWithIgnoringAsciiCase(target, scheme)) {
            std::size_t pathStart = target.find_first_of("/?", scheme.size());
            target = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
            absolute = true;
            break;
        }
    }
    std::size_t question = target.find('?');
    std::string_view rawPath = target.substr(0, question);
    if (absolute && rawPath.empty()) rawPath = "/";
    if (!rawPath.starts_with('/')) return std::nullopt;
    auto path = percentDecode(rawPath);
    if (!path) return std::nullopt;
    RequestTarget parsed{std::move(*path), {}};
    if (question != std::string_view::npos) parsed.rawQuery = target.substr(question + 1);
    return parsed;
}

}  // namespace zorvane::platform
