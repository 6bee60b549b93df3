#pragma once

#include <chrono>

#include "platform/http/router.h"
#include "platform/http/serving/beast.h"
#include "platform/http/serving/chunked_writer.h"
#include "platform/http/serving/connection_body.h"
#include "platform/http/serving/handler_threads.h"
#include "platform/http/serving/progress_watch.h"

namespace zorvane::platform {

// From a request to its route's handler: on the event loop for a quick one, else on a
// handler thread once the body the route reads is in.
class Dispatcher {
public:
    Dispatcher(const Router& router, std::chrono::milliseconds handlerIdleLimit)
        : router_(router), handlerThreads_(handlerIdleLimit) {}

    // Runs the route's handler. When it throws, or no thread can be had for it, the reply is a
    // JSON error and the connection is not to be used again: false then. A handler on a thread
    // of its own may stream its reply, which `writer` sends while it runs; whether the
    // connection stays is then the writer's final answer. `watch` is told when the body the
    // route reads is in.
    awaitable<bool> dispatch(Request& request, Response& response, ConnectionBody& body, ChunkedWriter& writer,
                             ProgressWatch& watch);

    // The threads handlers run on, for the jobs of what outlives a request.
    HandlerThreads jobThreads() const { return handlerThreads_; }

private:
    const Router& router_;
    HandlerThreads handlerThreads_;
};

}  // namespace zorvane::platform
