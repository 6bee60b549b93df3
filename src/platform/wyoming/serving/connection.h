#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/serving/beast.h"
#include "platform/http/serving/handler_threads.h"
#include "platform/metrics/metrics.h"
#include "platform/wyoming/conversation.h"
#include "platform/wyoming/server.h"
#include "platform/wyoming/serving/live_connections.h"

namespace zorvane::platform::wyoming {

// One client's connection: its reading and writing on its event loop, its jobs on job threads
// and the conversation that serves it. The loop's coroutines, the running jobs and the
// conversation share it, so it lives until the last of them is done; the conversation goes
// once the connection has ended and its last job has.
class Connection final : public Peer, public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, HandlerThreads jobThreads, const Limits& limits, LiveConnections& live);

    // Makes the conversation and hands it the client's events until the connection ends.
    static awaitable<void> serve(std::shared_ptr<Connection> self, const ConversationMaker& makeConversation);

    // Ends the connection now: the peer is gone, the socket closed, what was queued dropped.
    // On the loop, or once the loop has stopped.
    void end();

    bool send(std::string_view type, const Json& data, std::string_view payload) override;
    bool gone() const override { return gone_; }
    void runInTurn(std::function<void()> job) override;
    void closeAfterSending() override;

private:
    awaitable<void> readEvents();
    void deliver(Event event);
    // Tells the client why the connection ends, and ends it.
    void refuse(std::string_view code, std::string_view text);
    void runJobs();
    bool closeRequested();
    // On a job's thread: waits while more than the limit is unsent and the connection lasts.
    void waitForRoom();
    // On the loop: `bytes` are written, or dropped with the connection.
    void taken(std::size_t bytes);

    // On the loop.
    void queue(std::string bytes);
    static awaitable<void> writeQueued(std::shared_ptr<Connection> self);
    // What was queued has gone out: the sending side shuts, and the client has a moment to
    // close its side before the connection ends.
    void shutSending();

    tcp::socket socket_;
    asio::steady_timer closeDeadline_;
    HandlerThreads jobThreads_;
    const Limits limits_;
    LiveConnections& live_;
    std::atomic<bool> gone_ = false;

    // The loop's alone.
    std::optional<metrics::Held> open_{std::in_place, metrics::Level::wyomingOpenConnections};
    std::deque<std::string> outgoing_;
    bool writing_ = false;
    bool closing_ = false;
    bool ended_ = false;

    std::mutex mutex_;
    std::condition_variable roomMade_;
    // Once false, send() and closeAfterSending() do nothing and no event is handed on.
    bool accepting_ = true;
    std::size_t unsent_ = 0;  // sent and not yet written to the socket
    std::deque<std::function<void()>> jobs_;
    bool jobsRunning_ = false;
    bool finished_ = false;  // ended: the conversation goes with the last job
    std::unique_ptr<Conversation> conversation_;  // touched by the loop only until the end
};

}  // namespace zorvane::platform::wyoming
