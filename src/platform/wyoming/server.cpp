#include "platform/wyoming/server.h"

#include <atomic>
#include <string>

#include "platform/http/serving/event_loops.h"
#include "platform/http/serving/handler_threads.h"
#include "platform/http/serving/listen_address.h"
#include "platform/http/serving/listener.h"
#include "platform/os/stop_signals.h"
#include "platform/wyoming/serving/connection.h"
#include "platform/wyoming/serving/live_connections.h"

namespace zorvane::platform::wyoming {

// The listener accepts, each connection reads its events and writes its answers on its loop,
// and its jobs run on the job threads. This holds the loops they run on and the close.
class Server::Impl {
public:
    Impl(std::string address, ConversationMaker makeConversation, Limits limits)
        : address_(std::move(address)), makeConversation_(std::move(makeConversation)), limits_(limits),
          jobThreads_(limits.jobThreadIdleLimit),
          listener_("wyoming", acceptorLoop_, address_, loops_, [this](asio::io_context& loop, tcp::socket socket) {
              auto connection = std::make_shared<Connection>(std::move(socket), jobThreads_, limits_, live_);
              live_.add(connection);
              asio::co_spawn(loop, Connection::serve(connection, makeConversation_), asio::detached);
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
            close();
            return listenFailure(address_, "start event loops: " + started.error().message());
        }
        acceptorLoop_.run();
        loops_.join();
        live_.dropAll();
        return {};
    }

    void close() {
        closed_ = true;
        acceptorLoop_.stop();
        loops_.stop();
    }

private:
    std::string address_;
    ConversationMaker makeConversation_;
    Limits limits_;
    HandlerThreads jobThreads_;
    // Before the loops, so that the connections their teardown ends still find it.
    LiveConnections live_;
    // Before the acceptor's loop, so they outlive the accept waiting there with a socket of one of them.
    EventLoops loops_;
    asio::io_context acceptorLoop_{1};
    Listener listener_;
    std::atomic<bool> closed_ = false;
};

Server::Server(std::string address, ConversationMaker makeConversation, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(makeConversation), limits)) {}

Server::~Server() = default;

Status Server::listenAndServe() { return impl_->listenAndServe(); }

void Server::close() { impl_->close(); }

}  // namespace zorvane::platform::wyoming
