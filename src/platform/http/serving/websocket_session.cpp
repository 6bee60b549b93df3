#include "platform/http/serving/websocket_session.h"

#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/http/serving/what_was_thrown.h"
#include "platform/os/logger.h"

namespace zorvane::platform {
namespace {

namespace ws = beast::websocket;
using Clock = std::chrono::steady_clock;

// What may wait unsent for a client before it is cut: far more than a session's events need.
constexpr std::size_t unsentLimit = 1 << 20;
// How long the opening and the closing handshakes may take.
constexpr std::chrono::seconds handshakeLimit{30};
// A read buffer that grew past this for a large message is given back once it is handled.
constexpr std::size_t keptBuffer = 64 * 1024;

struct Outgoing {
    std::string text;
    bool closes = false;  // the close frame, after everything before it
};

class SocketPeer final : public websocket::Peer, public std::enable_shared_from_this<SocketPeer> {
public:
    SocketPeer(tcp::socket& socket, HandlerThreads jobThreads)
        : stream_(socket), wake_(socket.get_executor()), idle_(socket.get_executor()),
          jobThreads_(std::move(jobThreads)) {}

    static awaitable<void> serve(std::shared_ptr<SocketPeer> self, const RequestParser::value_type& head,
                                 websocket::Acceptance acceptance);

    bool send(std::string text) override;
    bool gone() const override { return gone_; }
    bool run(std::function<void()> job) override;
    void closeAfterSending() override;

private:
    awaitable<void> readMessages();
    awaitable<void> writeQueued();
    awaitable<void> closeWhenIdle(std::chrono::seconds limit);
    // Waits until woken by something queued, or cancelled.
    awaitable<void> sleep();
    void deliver(std::string_view message, bool text);
    void failed(std::string_view what);
    // Queues under the lock, which orders messages as they were given, whatever their thread,
    // and wakes the writer on the loop.
    void queueLocked(Outgoing next);
    std::optional<Outgoing> takeNext();
    void end();

    ws::stream<tcp::socket&> stream_;
    asio::steady_timer wake_;
    asio::steady_timer idle_;
    HandlerThreads jobThreads_;
    std::atomic<bool> gone_ = false;

    // The loop's alone.
    std::unique_ptr<websocket::Conversation> conversation_;
    Clock::time_point lastHeard_ = Clock::now();
    bool ended_ = false;

    std::mutex mutex_;
    bool accepting_ = true;   // once false, send() and closeAfterSending() do nothing
    bool cut_ = false;        // the client took too little: the writer stops
    bool wakePosted_ = false;
    std::deque<Outgoing> outgoing_;
    std::size_t unsent_ = 0;  // the bytes of outgoing_ and of the message being written
};

awaitable<void> SocketPeer::serve(std::shared_ptr<SocketPeer> self, const RequestParser::value_type& head,
                                  websocket::Acceptance acceptance) {
    // However the socket's serving stops, returned or dropped with its loop, it ends, and the
    // conversation, which holds the peer, goes.
    struct EndOnExit {
        SocketPeer& peer;
        ~EndOnExit() { peer.end(); }
    } ending{*self};
    auto& stream = self->stream_;
    stream.set_option(ws::stream_base::timeout{
        .handshake_timeout = handshakeLimit, .idle_timeout = ws::stream_base::none(), .keep_alive_pings = false});
    stream.set_option(ws::stream_base::decorator([protocol = acceptance.subprotocol](ws::response_type& reply) {
        if (!protocol.empty()) reply.set(http::field::sec_websocket_protocol, protocol);
    }));
    stream.read_message_max(acceptance.messageLimit);
    auto [refused] = co_await stream.async_accept(head, noThrow);
    if (refused) co_return;  // a handshake that does not hold has had its 400
    try {
        self->conversation_ = acceptance.makeConversation(self);
    } catch (...) {
        log("websocket: No conversation for a socket: " + whatWasThrown(std::current_exception()));
    }
    if (!self->conversation_) self->failed("no conversation");

    // Whichever ends first, the client's side, the writes (a cut) or the idle watch, ends the others.
    namespace experimental = asio::experimental;
    auto executor = co_await asio::this_coro::executor;
    co_await experimental::make_parallel_group(
        asio::co_spawn(executor, self->readMessages(), asio::deferred),
        asio::co_spawn(executor, self->writeQueued(), asio::deferred),
        asio::co_spawn(executor, self->closeWhenIdle(acceptance.idleLimit), asio::deferred))
        .async_wait(experimental::wait_for_one(), asio::deferred);
}

awaitable<void> SocketPeer::readMessages() {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, size] = co_await stream_.async_read(buffer, noThrow);
        if (ec) co_return;  // the client closed or left, or the socket broke or was cut
        lastHeard_ = Clock::now();
        deliver(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()), stream_.got_text());
        buffer.clear();
        if (buffer.capacity() > keptBuffer) buffer.shrink_to_fit();
    }
}

void SocketPeer::deliver(std::string_view message, bool text) {
    if (!conversation_) return;
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;  // closing: what still comes is dropped
    }
    try {
        if (text) conversation_->onText(message);
        else conversation_->onBinary(message);
    } catch (...) {
        failed(whatWasThrown(std::current_exception()));
    }
}

void SocketPeer::failed(std::string_view what) {
    log("websocket: Conversation failed: " + std::string(what));
    closeAfterSending();
}

awaitable<void> SocketPeer::writeQueued() {
    for (;;) {
        while (auto next = takeNext()) {
            // The close frame ends the socket; the connection then waits a moment for the
            // client's side before it goes.
            if (next->closes) {
                co_await stream_.async_close(ws::close_code::normal, noThrow);
                co_return;
            }
            stream_.text(true);
            auto [ec, written] = co_await stream_.async_write(asio::buffer(next->text), noThrow);
            {
                std::lock_guard lock(mutex_);
                unsent_ -= next->text.size();
            }
            if (ec) co_return;
        }
        {
            std::lock_guard lock(mutex_);
            if (cut_) co_return;
        }
        co_await sleep();
        // Woken by the end of the reading, not by something queued.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    }
}

std::optional<Outgoing> SocketPeer::takeNext() {
    std::lock_guard lock(mutex_);
    if (cut_ || outgoing_.empty()) return std::nullopt;
    Outgoing next = std::move(outgoing_.front());
    outgoing_.pop_front();
    return next;
}

awaitable<void> SocketPeer::sleep() {
    wake_.expires_at(Clock::time_point::max());
    co_await wake_.async_wait(noThrow);
}

awaitable<void> SocketPeer::closeWhenIdle(std::chrono::seconds limit) {
    for (;;) {
        idle_.expires_at(limit.count() == 0 ? Clock::time_point::max() : lastHeard_ + limit);
        auto [cancelled] = co_await idle_.async_wait(noThrow);
        if (cancelled) co_return;
        if (Clock::now() < lastHeard_ + limit) continue;
        if (conversation_) conversation_->onIdle();
        closeAfterSending();
        limit = std::chrono::seconds(0);
    }
}

bool SocketPeer::send(std::string text) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    if (unsent_ + text.size() > unsentLimit) {
        accepting_ = false;
        gone_ = true;
        cut_ = true;
        queueLocked({.text = {}, .closes = false});
        return false;
    }
    unsent_ += text.size();
    queueLocked({.text = std::move(text)});
    return true;
}

void SocketPeer::queueLocked(Outgoing next) {
    if (!next.text.empty() || next.closes) outgoing_.push_back(std::move(next));
    if (wakePosted_) return;
    wakePosted_ = true;
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            self->wakePosted_ = false;
        }
        self->wake_.cancel();
    });
}

bool SocketPeer::run(std::function<void()> job) {
    if (auto started = jobThreads_.run(std::move(job)); !started) {
        log("websocket: No thread for a socket's work: " + started.error().message());
        return false;
    }
    return true;
}

void SocketPeer::closeAfterSending() {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    accepting_ = false;
    queueLocked({.text = {}, .closes = true});
}

void SocketPeer::end() {
    if (ended_) return;
    ended_ = true;
    gone_ = true;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        outgoing_.clear();
        unsent_ = 0;
    }
    conversation_.reset();
}

}  // namespace

awaitable<void> serveWebSocket(tcp::socket& socket, const RequestParser::value_type& head,
                               websocket::Acceptance acceptance, HandlerThreads jobThreads) {
    auto peer = std::make_shared<SocketPeer>(socket, std::move(jobThreads));
    co_await SocketPeer::serve(peer, head, std::move(acceptance));
}

}  // namespace zorvane::platform
