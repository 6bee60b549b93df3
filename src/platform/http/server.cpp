#include "platform/http/server.h"

#include <string>

#include "platform/http/serving/dispatch.h"
#include "platform/http/serving/listening_loops.h"
#include "platform/http/serving/session.h"

namespace zorvane::platform {

// The rooms of the server: the listener accepts, each connection's session frames its
// requests and replies, and the dispatcher runs their routes' handlers. This holds the event
// loops they run on and the close.
class Server::Impl {
public:
    Impl(std::string address, const Router& router, ServerOptions options)
        : timeLimits_(options.timeLimits), dispatcher_(router, options.handlerIdleLimit),
          loops_("http", std::move(address), [this](asio::io_context& loop, tcp::socket socket) {
              asio::co_spawn(loop, serveConnection(std::move(socket), dispatcher_, timeLimits_), asio::detached);
          }) {}

    Status listenAndServe() { return loops_.listenAndServe(); }
    void close() { loops_.close(); }

private:
    ConnectionTimeLimits timeLimits_;
    Dispatcher dispatcher_;
    ListeningLoops loops_;
};

Server::Server(std::string address, const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(address), router, options)) {}

Server::~Server() = default;

Status Server::listenAndServe() { return impl_->listenAndServe(); }

void Server::close() { impl_->close(); }

}  // namespace zorvane::platform
