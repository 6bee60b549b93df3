#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/formats/json_writer.h"
#include "platform/http/response.h"

namespace zorvane {

// Server-sent events on a streamed reply, one "data: <json>" event at a time.
class EventStream {
public:
    explicit EventStream(platform::Response& w) : w_(&w) {}

    // Sends an event, the first one starting the reply as text/event-stream. False once the
    // client has gone.
    bool send(const platform::Json& event);
    bool started() const { return w_->streamStarted(); }
    // The "error" event that ends a stream cut short by a failure of `kind`: the compatible API's
    // error object, its type and code as a whole reply's would be.
    void fail(platform::ErrorKind kind, std::string_view message);

private:
    platform::Response* w_;
};

}  // namespace zorvane
