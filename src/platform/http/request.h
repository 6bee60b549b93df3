#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace zorvane::platform {

// Where a request's body comes from; the HTTP server reads it off the connection.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Fills at most into.size() bytes and returns how many; 0 once the body has ended.
    virtual Result<std::size_t> read(std::span<char> into) = 0;
    // The length the client announced, when it did.
    virtual std::optional<std::uint64_t> announcedLength() const = 0;
    // Whether the client has closed or reset the connection, found out without waiting.
    virtual bool peerClosed() { return false; }
    // The rest of the body in one buffer, or its first `atMost` bytes when it is longer.
    virtual Result<std::string> takeRest(std::uint64_t atMost);
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, matched without regard to letter case.
std::optional<std::string_view> findHeader(const HeaderList& headers, std::string_view name);

// One HTTP request as handlers see it. The body is read on demand, only as far as asked.
class Request {
public:
    Request(std::string method, std::string path, std::string rawQuery, HeaderList headers, BodySource& body)
        : method_(std::move(method)), path_(std::move(path)), rawQuery_(std::move(rawQuery)),
          headers_(std::move(headers)), body_(body) {}

    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }          // percent-decoded
    const std::string& rawQuery() const { return rawQuery_; }  // as sent, without "?"
    std::optional<std::string_view> header(std::string_view name) const { return findHeader(headers_, name); }
    const HeaderList& headers() const { return headers_; }

    // From now on reading more than `maxBytes` of body fails, and the connection is
    // closed after the reply.
    void limitBody(std::uint64_t maxBytes) { bodyLimit_ = maxBytes; }
    bool bodyLimitExceeded() const { return bodyLimitExceeded_; }

    // Reads some of the body: at most into.size() bytes, 0 at its end.
    Result<std::size_t> readBody(std::span<char> into);
    // Reads the rest of the body into one buffer.
    Result<std::string> readWholeBody();

    // Whether the client has gone away, so that no reply will reach it. Asked from the
    // handler's thread.
    bool clientGone() { return body_.peerClosed(); }

private:
    bool announcedTooLarge() const;
    std::unexpected<Error> bodyTooLarge();

    std::string method_;
    std::string path_;
    std::string rawQuery_;
    HeaderList headers_;
    BodySource& body_;
    std::optional<std::uint64_t> bodyLimit_;
    std::uint64_t bodyRead_ = 0;
    bool bodyLimitExceeded_ = false;
};

}  // namespace zorvane::platform
