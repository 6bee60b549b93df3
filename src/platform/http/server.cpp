#include "platform/http/server.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/serving/dispatch.h"
#include "platform/http/serving/listen_address.h"
#include "platform/http/serving/listener.h"
#include "platform/http/serving/session.h"
#include "platform/os/stop_signals.h"

namespace zorvane::platform {

// The rooms of the server: the listener accepts, each connection's session frames its
// requests and replies, and the dispatcher runs their routes' handlers. This holds the event
// loops they run on, their threads, and the close.
class Server::Impl {
public:
    Impl(std::string address, const Router& router, ServerOptions options)
        : address_(std::move(address)), dispatcher_(router, options.handlerIdleLimit),
          listener_(acceptorLoop_, address_, loops_, [this](asio::io_context& loop, tcp::socket socket) {
              asio::co_spawn(loop, serveConnection(std::move(socket), dispatcher_), asio::detached);
          }) {
        try {
            loops_ = makeLoops();
        } catch (const boost::system::system_error& failure) {
            setupFailure_ = failure.code().message();
        }
    }

    Status listenAndServe() {
        blockStopSignals();
        if (closed_) return {};
        if (setupFailure_) return listenFailure(address_, *setupFailure_);
        auto port = resolvePort(address_);
        if (!port) return fail(port.error());
        if (auto listening = listener_.listen(*port); !listening) return listening;

        asio::co_spawn(acceptorLoop_, listener_.keepAccepting(), asio::detached);
        std::vector<std::thread> threads;
        try {
            for (auto& loop : loops_)
                threads.emplace_back([&loop] {
                    auto idleIsNoReasonToReturn = asio::make_work_guard(*loop);
                    loop->run();
                });
        } catch (const std::system_error& failure) {
            // The host's thread limit: a start-up failure like any other, not an abort.
            close();
            for (auto& thread : threads) thread.join();
            return listenFailure(address_, "start event loops: " + failure.code().message());
        }
        acceptorLoop_.run();
        for (auto& thread : threads) thread.join();
        return {};
    }

    void close() {
        closed_ = true;
        acceptorLoop_.stop();
        for (auto& loop : loops_) loop->stop();
    }

private:
    static std::vector<std::unique_ptr<asio::io_context>> makeLoops() {
        std::vector<std::unique_ptr<asio::io_context>> loops(std::max(1u, std::thread::hardware_concurrency()));
        for (auto& loop : loops) {
            loop = std::make_unique<asio::io_context>(1);
            // Sets up the loop's descriptors now, while there are some to be had.
            asio::steady_timer warmUp(*loop);
        }
        return loops;
    }

    std::string address_;
    // Before the acceptor's loop, so it outlives the accept waiting there with a socket of one of them.
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    asio::io_context acceptorLoop_{1};
    Dispatcher dispatcher_;
    Listener listener_;
    std::optional<std::string> setupFailure_;
    std::atomic<bool> closed_ = false;
};

Server::Server(std::string address, const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(address), router, options)) {}

Server::~Server() = default;

Status Server::listenAndServe() { return impl_->listenAndServe(); }

void Server::close() { impl_->close(); }

}  // namespace zorvane::platform
