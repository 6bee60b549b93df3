#include "platform/http/request.h"

#include <algorithm>

#include "platform/formats/ascii.h"

namespace zorvane::platform {
namespace {

constexpr std::size_t readChunk = 256 * 1024;

}  // namespace

std::optional<std::string_view> findHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringAsciiCase(key, name)) return value;
    return std::nullopt;
}

// A body announced as longer than the limit is refused before any of it is read.
bool Request::announcedTooLarge() const {
    return bodyLimit_ && body_.announcedLength().value_or(0) > *bodyLimit_;
}

std::unexpected<Error> Request::bodyTooLarge() {
    bodyLimitExceeded_ = true;
    return fail(Error(ErrorKind::tooLarge, "http: request body too large"));
}

Result<std::size_t> Request::readBody(std::span<char> into) {
    if (bodyLimitExceeded_ || announcedTooLarge()) return bodyTooLarge();
    if (bodyLimit_) {
        // Ask for one byte past the limit, so a body of exactly the limit still ends cleanly.
        std::uint64_t allowed = *bodyLimit_ - std::min(bodyRead_, *bodyLimit_) + 1;
        if (into.size() > allowed) into = into.first(static_cast<std::size_t>(allowed));
    }
    auto got = body_.read(into);
    if (!got) return got;
    bodyRead_ += *got;
    if (bodyLimit_ && bodyRead_ > *bodyLimit_) return bodyTooLarge();
    return got;
}

Result<std::string> BodySource::takeRest(std::uint64_t atMost) {
    // The memory grows with what arrives, never to a length that was only announced.
    std::string body;
    std::optional<Error> failure;
    bool ended = false;
    while (!ended && !failure && body.size() < atMost) {
        std::size_t filled = body.size();
        std::size_t room = body.capacity() - filled;
        if (room < readChunk) room = std::max(filled, readChunk);
        room = static_cast<std::size_t>(std::min<std::uint64_t>(room, atMost - filled));
        // Grows without zero-filling what the read is about to overwrite.
        body.resize_and_overwrite(filled + room, [&](char* data, std::size_t) {
            auto got = read(std::span(data + filled, room));
            if (!got) failure = std::move(got.error());
            else ended = *got == 0;
            return filled + (got ? *got : 0);
        });
    }
    if (failure) return fail(std::move(*failure));
    return body;
}

Result<std::string> Request::readWholeBody() {
    if (bodyLimitExceeded_ || announcedTooLarge()) return bodyTooLarge();
    // One byte past the limit tells a body over it from one of exactly the limit.
    std::uint64_t atMost = bodyLimit_ ? *bodyLimit_ - std::min(bodyRead_, *bodyLimit_) + 1 : UINT64_MAX;
    auto rest = body_.takeRest(atMost);
    if (!rest) return rest;
    bodyRead_ += rest->size();
    if (bodyLimit_ && bodyRead_ > *bodyLimit_) return bodyTooLarge();
    return rest;
}

}  // namespace zorvane::platform
