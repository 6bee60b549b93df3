#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/http/request.h"
#include "platform/http/router.h"
#include "platform/http/serving/beast.h"

namespace zorvane::platform {

// The request body. Before a handler starts, the session reads on its event loop as much of
// the body as the route says the handler will read; the handler then reads only those bytes,
// so its thread never waits for the client. What the handler leaves is dropped after the reply.
class ConnectionBody final : public BodySource {
public:
    ConnectionBody(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser, bool continueExpected);

    // Reads what `plan` says the handler will read, and no more.
    awaitable<void> readAhead(BodyRead plan);

    Result<std::size_t> read(std::span<char> into) override;
    Result<std::string> takeRest(std::uint64_t atMost) override;
    std::optional<std::uint64_t> announcedLength() const override;
    // A peer that has closed or reset the connection, found out without waiting; bytes still
    // unread, such as a pipelined request, do not hide it.
    bool peerClosed() override;

    // Whether the body has been read to its end, taking what is left from bytes already
    // received, without waiting for more.
    bool finishWithoutWaiting();
    // Whether the body's length was announced, so that what is left of it is known.
    bool lengthAnnounced() const { return parser_.content_length().has_value(); }
    // Whether the rest of the body may be read and dropped: the client is not waiting for the
    // go-ahead to send it, and no more than `limit` is announced.
    bool drainable(std::uint64_t limit) const;
    // Reads and drops the rest of the body; false when more than `limit` bytes come or the
    // body does not end cleanly.
    awaitable<bool> drain(std::uint64_t limit);

private:
    bool finished() const { return direct_ ? directRemaining_ == 0 : parser_.is_done(); }
    // Some of the body off the connection: at most into.size() bytes, 0 at its end. A
    // failure is kept: every later read meets it too.
    awaitable<Result<std::size_t>> readSome(std::span<char> into);
    awaitable<Result<std::size_t>> readSomeOnce(std::span<char> into);
    awaitable<void> readWhole(std::uint64_t cap);
    awaitable<void> readFirstJsonValue(std::uint64_t cap);
    // Appends what comes off the connection to what was read ahead, into the room left or,
    // when there is none, into `wanted` bytes more; false at the end of the body or on a
    // failure, which the handler then meets.
    awaitable<bool> readAheadSome(std::size_t wanted);
    // What reading past the bytes read ahead meets: the end, or why there is no more.
    Status endOfReadAhead() const;

    tcp::socket& socket_;
    beast::flat_buffer& buffer_;
    RequestParser& parser_;
    bool continuePending_;
    bool direct_ = false;
    std::uint64_t directRemaining_ = 0;

    std::string readAhead_;
    std::size_t filled_ = 0;     // while reading ahead: how much of readAhead_ holds bytes
    std::size_t handedOut_ = 0;  // to the handler
    std::optional<Error> failure_;
};

}  // namespace zorvane::platform
