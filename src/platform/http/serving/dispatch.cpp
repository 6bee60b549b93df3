#include "platform/http/serving/dispatch.h"

#include <optional>
#include <string>

#include "platform/http/serving/counted_request.h"
#include "platform/http/serving/stock_reply.h"
#include "platform/http/serving/what_was_thrown.h"
#include "platform/os/logger.h"

namespace zorvane::platform {
namespace {

// What the route's handler threw, or nothing when it returned.
std::optional<std::string> runHandler(const Route& route, Request& request, Response& response) {
    try {
        route.handler(request, response);
        return std::nullopt;
    } catch (...) {
        return whatWasThrown(std::current_exception());
    }
}

}  // namespace

awaitable<bool> Dispatcher::dispatch(Request& request, Response& response, ConnectionBody& body,
                                     ChunkedWriter& writer, ProgressWatch& watch) {
    const Route* route = router_.find(request.path());
    CountedRequest counted(route, request, response);
    if (!route) {
        Router::answerUnrouted(request, response);
        co_return true;
    }
    std::optional<std::string> thrown;
    if (route->bodyRead) co_await body.readAhead(route->bodyRead(request));
    watch.handling();
    if (route->runs == Runs::onEventLoop) {
        thrown = runHandler(*route, request, response);
    } else {
        response.streamThrough(writer.queue());
        auto started = handlerThreads_.run([&, queue = writer.queue()] {
            thrown = runHandler(*route, request, response);
            queue->finish();
        });
        if (!started) {
            log("http: No thread for the handler of " + request.path() + ": " + started.error().message());
            replaceWithFailure(response, StockStatus::serviceUnavailable, "no thread for the request: " + started.error().message());
            co_return false;
        }
        co_await writer.sendWhileRunning();
    }
    if (thrown) log("http: Handler of " + request.path() + " failed: " + *thrown);
    if (response.streamStarted()) {
        if (thrown || response.streamCut()) writer.cutShort();
        else co_await writer.end();
        co_return writer.keepsConnection();
    }
    if (thrown) {
        replaceWithFailure(response, StockStatus::internalServerError, "internal server error");
        co_return false;
    }
    co_return true;
}

}  // namespace zorvane::platform
