#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/serving/beast.h"
#include "platform/http/serving/event_loops.h"

namespace zorvane::platform {

// The listening socket and its accept loop, which runs on a loop of its own. Each connection
// lives on the event loop that is next in turn.
class Listener {
public:
    // Starts serving a connection accepted on that loop; may throw when it runs out of
    // descriptors or memory.
    using Serve = std::function<void(asio::io_context& loop, tcp::socket socket)>;

    // `protocol` opens its log lines: "http", "wyoming".
    Listener(std::string_view protocol, asio::io_context& acceptorLoop, std::string address, EventLoops& loops,
             Serve serve)
        : protocol_(protocol), loop_(acceptorLoop), address_(std::move(address)), loops_(loops),
          serve_(std::move(serve)) {}

    // Opens, binds and listens on every local interface.
    Status listen(unsigned short port);

    // Whatever escapes the accept loop is logged and the loop starts again, after a pause so
    // that a failure that repeats does not spin.
    awaitable<void> keepAccepting();

private:
    awaitable<void> acceptLoop();
    // Starts the connection's session; setting it up can itself run out of descriptors.
    boost::system::error_code serveAccepted(asio::io_context& loop, tcp::socket socket);

    std::string protocol_;
    asio::io_context& loop_;
    std::string address_;
    EventLoops& loops_;
    Serve serve_;
    tcp::acceptor acceptor_{loop_};
};

}  // namespace zorvane::platform
