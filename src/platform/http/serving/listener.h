#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/http/serving/beast.h"

namespace zorvane::platform {

// The listening socket and its accept loop, which runs on a loop of its own. Each connection
// lives on one of the event loops, taken in turn, so its steps never wait on another thread.
class Listener {
public:
    // Starts serving a connection accepted on that loop; may throw when it runs out of
    // descriptors or memory.
    using Serve = std::function<void(asio::io_context& loop, tcp::socket socket)>;

    Listener(asio::io_context& acceptorLoop, std::string address,
             const std::vector<std::unique_ptr<asio::io_context>>& loops, Serve serve)
        : loop_(acceptorLoop), address_(std::move(address)), loops_(loops), serve_(std::move(serve)) {}

    // Opens, binds and listens on every local interface.
    Status listen(unsigned short port);

    // Whatever escapes the accept loop is logged and the loop starts again, after a pause so
    // that a failure that repeats does not spin.
    awaitable<void> keepAccepting();

private:
    awaitable<void> acceptLoop();
    // Starts the connection's session; setting it up can itself run out of descriptors.
    boost::system::error_code serveAccepted(asio::io_context& loop, tcp::socket socket);

    asio::io_context& loop_;
    std::string address_;
    const std::vector<std::unique_ptr<asio::io_context>>& loops_;
    Serve serve_;
    tcp::acceptor acceptor_{loop_};
    std::size_t nextLoop_ = 0;
};

}  // namespace zorvane::platform
