#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/http/serving/beast.h"
#include "platform/http/serving/stream_queue.h"

namespace zorvane::platform {

// The socket side of a streamed reply: sends what the handler's thread puts in the queue,
// framed for the client (chunked; to an HTTP/1.0 client as it is, ended by the close), and
// says whether the connection outlives the reply.
class ChunkedWriter {
public:
    // `requestLeavesConnection` says, as the head goes, whether the request leaves the
    // connection fit for another one.
    ChunkedWriter(tcp::socket& socket, unsigned version, bool headOnly,
                  std::function<bool()> requestLeavesConnection);

    // Where the handler's thread puts the reply.
    const std::shared_ptr<StreamQueue>& queue() const { return queue_; }

    // Sends what the handler streams until it has returned; a handler that does not stream is
    // only waited for.
    awaitable<void> sendWhileRunning();
    // The last chunk of a stream that went out whole.
    awaitable<void> end();
    // A stream cut short gets no last chunk, which tells the client it is incomplete.
    void cutShort() { cut_ = true; }

    // Whether the connection is used again after the reply: what the head announces as it
    // goes, and the final answer once the stream has ended or been cut short.
    bool keepsConnection() const;

private:
    bool chunked() const { return version_ >= 11; }
    awaitable<void> writeHead(StreamQueue::Head& head);
    awaitable<void> writePiece(std::string_view bytes);
    void markBroken();

    tcp::socket& socket_;
    std::shared_ptr<StreamQueue> queue_;
    unsigned version_;
    bool headOnly_;
    std::function<bool()> requestLeavesConnection_;
    bool requestLeftConnection_ = false;  // asked as the head goes
    bool cut_ = false;
    bool broken_ = false;  // a write failed: the client is gone
};

}  // namespace zorvane::platform
