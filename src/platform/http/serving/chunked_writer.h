#pragma once

#include <functional>
#include <memory>

#include "platform/http/serving/beast.h"
#include "platform/http/serving/stream_queue.h"

namespace zorvane::platform {

// A streamed reply as it goes out: how it is framed, and what became of the connection.
struct ChunkedWriter {
    std::shared_ptr<StreamQueue> stream;
    unsigned version;
    bool headOnly;
    std::function<bool()> mayKeepAlive;  // asked when the head goes
    bool keepAlive = false;
    bool broken = false;  // a write failed: the client is gone
    bool chunked() const { return version >= 11; }
};

// Sends what the handler streams until it has returned; a handler that does not stream is only
// waited for.
awaitable<void> sendStreamWhileRunning(tcp::socket& socket, ChunkedWriter& streamed);

// The last chunk of a stream that went out whole.
awaitable<void> endStream(tcp::socket& socket, ChunkedWriter& streamed);

}  // namespace zorvane::platform
