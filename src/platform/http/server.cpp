#include "platform/http/server.h"

#include <atomic>
#include <string>

#include "platform/http/serving/dispatch.h"
#include "platform/http/serving/event_loops.h"
#include "platform/http/serving/listen_address.h"
#include "platform/http/serving/listener.h"
#include "platform/http/serving/session.h"
#include "platform/os/stop_signals.h"

namespace zorvane::platform {

// The rooms of the server: the listener accepts, each connection's session frames its
// requests and replies, and the dispatcher runs their routes' handlers. This holds the event
// loops they run on and the close.
class Server::Impl {
public:
    Impl(std::string address, const Router& router, ServerOptions options)
        : address_(std::move(address)), timeLimits_(options.timeLimits), dispatcher_(router, options.handlerIdleLimit),
          listener_("http", acceptorLoop_, address_, loops_, [this](asio::io_context& loop, tcp::socket socket) {
              asio::co_spawn(loop, serveConnection(std::move(socket), dispatcher_, timeLimits_), asio::detached);
          }) {}

    Status listenAndServe() {
        blockStopSignals();
        if (closed_) return {};
        if (auto failure = loops_.setupFailure()) return listenFailure(address_, *failure);
        auto port = resolvePort(address_);
        if (!port) return fail(port.error());
        if (auto listening = listener_.listen(*port); !listening) return listening;

        asio::co_spawn(acceptorLoop_, listener_.keepAccepting(), asio::detached);
        if (auto started = loops_.start(); !started) {
            // The host's thread limit: a start-up failure like any other, not an abort.
            close();
            return listenFailure(address_, "start event loops: " + started.error().message());
        }
        acceptorLoop_.run();
        loops_.join();
        return {};
    }

    void close() {
        closed_ = true;
        acceptorLoop_.stop();
        loops_.stop();
    }

private:
    std::string address_;
    ConnectionTimeLimits timeLimits_;
    // Before the acceptor's loop, so they outlive the accept waiting there with a socket of one of them.
    EventLoops loops_;
    asio::io_context acceptorLoop_{1};
    Dispatcher dispatcher_;
    Listener listener_;
    std::atomic<bool> closed_ = false;
};

Server::Server(std::string address, const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(address), router, options)) {}

Server::~Server() = default;

Status Server::listenAndServe() { return impl_->listenAndServe(); }

void Server::close() { impl_->close(); }

}  // namespace zorvane::platform
