#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/serving/beast.h"

namespace zorvane::platform {

// The pieces of a streamed reply, passed from the handler's thread to the connection's event
// loop. The handler starts the reply and writes pieces; the loop takes them and sends them.
// What waits unsent is bounded: a writer waits while the client is slow to take it.
class StreamQueue : public std::enable_shared_from_this<StreamQueue> {
public:
    struct Head {
        int status;
        HeaderList headers;
    };
    struct Taken {
        std::optional<Head> head;  // once, when the reply has just been started
        std::string bytes;         // all the pieces written since the last take
        bool finished = false;     // the handler has returned and nothing is left to take
    };

    static std::shared_ptr<StreamQueue> create(asio::any_io_executor loop);

    // From the handler's thread.
    void start(int status, HeaderList headers);
    // False, at once, when the client has gone; otherwise waits while too much is unsent.
    bool write(std::string_view piece);
    void finish();

    // From the loop.
    Taken take();
    // Resumes once something has changed since the last take.
    awaitable<void> changed();
    // The client is gone: writers are told so from now on.
    void abandon();

private:
    explicit StreamQueue(asio::any_io_executor loop) : signal_(loop, asio::steady_timer::time_point::max()) {}
    void wake();

    mutable std::mutex mutex_;
    std::condition_variable roomMade_;
    std::optional<Head> head_;
    bool started_ = false;
    std::string queued_;
    bool finished_ = false;
    bool abandoned_ = false;
    asio::steady_timer signal_;  // only its cancellation is used: it wakes the loop
};

}  // namespace zorvane::platform
