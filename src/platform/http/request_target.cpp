#include "platform/http/request_target.h"

#include "platform/formats/percent_decode.h"

namespace zorvane::platform {

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.starts_with(scheme)) {
            target.remove_prefix(scheme.size());
            std::size_t slash = target.find_first_of("/?");
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            if (target.front() == '?') return std::nullopt;
        }
    }
    if (target.empty() || target.front() != '/') return std::nullopt;
    std::size_t question = target.find('?');
    auto path = percentDecode(target.substr(0, question));
    if (!path) return std::nullopt;
    RequestTarget parsed{std::move(*path), {}};
    if (question != std::string_view::npos) parsed.rawQuery = target.substr(question + 1);
    return parsed;
}

}  // namespace zorvane::platform
