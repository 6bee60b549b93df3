#include "platform/wyoming/serving/connection.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/http/serving/progress_watch.h"
#include "platform/http/serving/what_was_thrown.h"
#include "platform/os/logger.h"
#include "platform/wyoming/serving/event_encoding.h"
#include "platform/wyoming/serving/event_reader.h"

namespace zorvane::platform::wyoming {
namespace {

// The most taken off the socket at once: what has arrived, up to this.
constexpr std::size_t readLimit = 64 * 1024;
// How long a closing connection waits for the client to close its side, so that the last
// events are not lost to a reset.
constexpr auto lingerLimit = std::chrono::milliseconds(500);

// The connection whose jobs this thread runs, if any.
thread_local const Connection* jobsOfThisThread = nullptr;

// Ends the connection however its reading stops: returned, thrown, or dropped with its loop.
struct EndOnExit {
    Connection& connection;
    ~EndOnExit() { connection.end(); }
};

}  // namespace

Connection::Connection(tcp::socket socket, HandlerThreads jobThreads, const Limits& limits, LiveConnections& live)
    : socket_(std::move(socket)), closeDeadline_(socket_.get_executor()), jobThreads_(std::move(jobThreads)),
      limits_(limits), live_(live) {
    // Reads take only what has arrived, so they must never wait.
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
}

awaitable<void> Connection::serve(std::shared_ptr<Connection> self, const ConversationMaker& makeConversation) {
    EndOnExit ending{*self};
    try {
        self->conversation_ = makeConversation(self);
    } catch (...) {
        log("wyoming: No conversation for a connection: " + whatWasThrown(std::current_exception()));
    }
    if (!self->conversation_) self->refuse("internal-error", "internal error");
    try {
        using namespace asio::experimental::awaitable_operators;
        // Only a reply's bytes are watched: a client may be silent as long as it likes.
        ProgressWatch watch(self->socket_, {.write = self->limits_.write});
        watch.handling();
        if (watch.watches()) co_await (self->readEvents() || watch.watch());
        else co_await self->readEvents();
    } catch (...) {
        log("wyoming: Connection failed: " + whatWasThrown(std::current_exception()));
    }
}

awaitable<void> Connection::readEvents() {
    EventReader reader(limits_);
    for (;;) {
        // Waits with no buffer; then takes what has arrived, so an idle connection holds none.
        auto [waited] = co_await socket_.async_wait(tcp::socket::wait_read, noThrow);
        if (waited) co_return;
        boost::system::error_code ec;
        std::size_t arrived = std::clamp<std::size_t>(socket_.available(ec), 1, readLimit);
        auto chunk = std::make_unique_for_overwrite<char[]>(arrived);
        std::size_t got = socket_.read_some(asio::buffer(chunk.get(), arrived), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) co_return;  // the client left, or the connection broke or was closed
        // Once closing, what still comes is read only to be dropped.
        if (closeRequested()) continue;
        auto refusal =
            reader.feed(std::string_view(chunk.get(), got), [this](Event event) { deliver(std::move(event)); });
        if (refusal) {
            RefusalReply reply = replyTo(*refusal);
            refuse(reply.code, reply.text);
        }
    }
}

void Connection::deliver(Event event) {
    metrics::countWyomingEvent(event.type);
    if (closeRequested()) return;
    try {
        conversation_->onEvent(std::move(event));
    } catch (...) {
        log("wyoming: Conversation failed on an event: " + whatWasThrown(std::current_exception()));
        refuse("internal-error", "internal error");
    }
}

void Connection::refuse(std::string_view code, std::string_view text) {
    Json error = Json::objectInAddedOrder();
    error.set("text", text);
    error.set("code", code);
    send("error", error, {});
    closeAfterSending();
}

bool Connection::closeRequested() {
    std::lock_guard lock(mutex_);
    return !accepting_;
}

bool Connection::send(std::string_view type, const Json& data, std::string_view payload) {
    std::string bytes = encodeEvent(type, data, payload);
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return false;
        unsent_ += bytes.size();
        // Posted while locked, so that the loop queues events in the order they were sent.
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), bytes = std::move(bytes)]() mutable { self->queue(std::move(bytes)); });
    }
    // Only a job waits: the loop, which sends only small events, must never.
    if (jobsOfThisThread == this) waitForRoom();
    return true;
}

void Connection::waitForRoom() {
    std::unique_lock lock(mutex_);
    roomMade_.wait(lock, [this] { return unsent_ <= limits_.unsent || finished_; });
}

void Connection::taken(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        unsent_ -= bytes;
    }
    roomMade_.notify_all();
}

void Connection::closeAfterSending() {
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    accepting_ = false;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->closing_ = true;
        if (!self->writing_) self->shutSending();
    });
}

void Connection::queue(std::string bytes) {
    if (ended_) return taken(bytes.size());
    outgoing_.push_back(std::move(bytes));
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(socket_.get_executor(), writeQueued(shared_from_this()), asio::detached);
}

awaitable<void> Connection::writeQueued(std::shared_ptr<Connection> self) {
    while (!self->outgoing_.empty()) {
        std::string bytes = std::move(self->outgoing_.front());
        self->outgoing_.pop_front();
        auto [ec, written] = co_await asio::async_write(self->socket_, asio::buffer(bytes), noThrow);
        self->taken(bytes.size());
        if (ec) {
            self->end();  // the client is gone; what is still queued goes with it
            co_return;
        }
    }
    self->writing_ = false;
    if (self->closing_) self->shutSending();
}

void Connection::shutSending() {
    if (ended_) return;
    gone_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    closeDeadline_.expires_after(lingerLimit);
    closeDeadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->end();
    });
}

void Connection::end() {
    if (ended_) return;
    ended_ = true;
    auto keep = shared_from_this();  // the conversation may hold the last other reference
    gone_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    closeDeadline_.cancel();
    for (const std::string& bytes : outgoing_) taken(bytes.size());
    outgoing_.clear();
    open_.reset();
    live_.remove(this);
    std::unique_ptr<Conversation> leaving;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        finished_ = true;
        if (!jobsRunning_) leaving = std::move(conversation_);
    }
    roomMade_.notify_all();
}

void Connection::runInTurn(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (finished_ && !jobsRunning_) return;  // the conversation is gone; nothing is left to run for
        jobs_.push_back(std::move(job));
        if (jobsRunning_) return;
        jobsRunning_ = true;
    }
    auto started = jobThreads_.run([self = shared_from_this()] { self->runJobs(); });
    if (started) return;
    log("wyoming: No thread for a connection's work: " + started.error().message());
    std::unique_ptr<Conversation> leaving;
    {
        std::lock_guard lock(mutex_);
        jobs_.clear();
        jobsRunning_ = false;
        if (finished_) leaving = std::move(conversation_);
    }
    refuse("busy", "no thread for the work");
}

void Connection::runJobs() {
    jobsOfThisThread = this;
    for (;;) {
        std::function<void()> job;
        std::unique_ptr<Conversation> leaving;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                jobsRunning_ = false;
                jobsOfThisThread = nullptr;
                if (finished_) leaving = std::move(conversation_);
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            log("wyoming: A connection's job failed: " + whatWasThrown(std::current_exception()));
            refuse("internal-error", "internal error");
        }
    }
}

}  // namespace zorvane::platform::wyoming
