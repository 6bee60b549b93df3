#include "platform/wyoming/server.h"

#include <string>

#include "platform/http/serving/handler_threads.h"
#include "platform/http/serving/listening_loops.h"
#include "platform/wyoming/serving/connection.h"
#include "platform/wyoming/serving/live_connections.h"

namespace zorvane::platform::wyoming {

// The listener accepts, each connection reads its events and writes its answers on its loop,
// and its jobs run on the job threads. This holds the loops they run on and the close.
class Server::Impl {
public:
    Impl(std::string address, ConversationMaker makeConversation, Limits limits)
        : makeConversation_(std::move(makeConversation)), limits_(limits), jobThreads_(limits.jobThreadIdleLimit),
          loops_("wyoming", std::move(address), [this](asio::io_context& loop, tcp::socket socket) {
              auto connection = std::make_shared<Connection>(std::move(socket), jobThreads_, limits_, live_);
              live_.add(connection);
              asio::co_spawn(loop, Connection::serve(connection, makeConversation_), asio::detached);
          }) {}

    Status listenAndServe() {
        auto served = loops_.listenAndServe();
        live_.dropAll();
        return served;
    }
    void close() { loops_.close(); }

private:
    ConversationMaker makeConversation_;
    Limits limits_;
    HandlerThreads jobThreads_;
    // Before the loops, so that the connections their teardown ends still find it.
    LiveConnections live_;
    ListeningLoops loops_;
};

Server::Server(std::string address, ConversationMaker makeConversation, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(makeConversation), limits)) {}

Server::~Server() = default;

Status Server::listenAndServe() { return impl_->listenAndServe(); }

void Server::close() { impl_->close(); }

}  // namespace zorvane::platform::wyoming
