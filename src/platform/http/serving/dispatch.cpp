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

awaitable<bool> Dispatcher::dispatch(tcp::socket& socket, Request& request, Response& response,
                                     ConnectionBody& body, ChunkedWriter& streamed) {
    const Route* route = router_.find(request.path());
    CountedRequest counted(route, request, response);
    if (!route) {
        Router::answerUnrouted(request, response);
        co_return true;
    }
    std::optional<std::string> thrown;
    if (route->bodyRead) co_await body.readAhead(route->bodyRead(request));
    if (route->runs == Runs::onEventLoop) {
        thrown = runHandler(*route, request, response);
    } else {
        response.streamThrough(streamed.stream);
        auto started = handlerThreads_.run([&, stream = streamed.stream] {
            thrown = runHandler(*route, request, response);
            stream->finish();
        });
        if (!started) {
            log("http: No thread for the handler of " + request.path() + ": " + started.error().message());
            replaceWithFailure(response, StockStatus::serviceUnavailable, "no thread for the request: " + started.error().message());
            co_return false;
        }
        co_await sendStreamWhileRunning(socket, streamed);
    }
    if (thrown) log("http: Handler of " + request.path() + " failed: " + *thrown);
    if (response.streamStarted()) {
        // A stream cut short without its last chunk tells the client it is incomplete.
        bool whole = !thrown && !response.streamCut();
        if (whole) co_await endStream(socket, streamed);
        co_return whole;
    }
    if (thrown) {
        replaceWithFailure(response, StockStatus::internalServerError, "internal server error");
        co_return false;
    }
    co_return true;
}

}  // namespace zorvane::platform
