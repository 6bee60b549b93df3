#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/formats/json_tree.h"
#include "platform/formats/json_writer.h"

namespace zorvane::platform::wyoming {

// One event as a client sent it: its type, its data (the header's own data with the data
// block's members over it; an object, empty when there was none) and its payload.
struct Event {
    std::string type;
    JsonDocument data;
    std::string payload;
};

// The service's side of one connection, usable from any thread: events go out whole and in
// the order they were given.
class Peer {
public:
    virtual ~Peer() = default;
    // Queues one event; false, and nothing queued, once the connection has ended.
    virtual bool send(std::string_view type, const Json& data, std::string_view payload = {}) = 0;
    // Whether the connection has ended: the client left, it broke, or it was closed.
    virtual bool gone() const = 0;
    // Runs `job` off the event loop once every job given before on this connection has ended:
    // a connection's jobs run one at a time, in order, and never hold up another connection's.
    virtual void runInTurn(std::function<void()> job) = 0;
    // Closes the connection once what was queued has gone out; nothing more is read.
    virtual void closeAfterSending() = 0;
};

// What serves one connection. Told each event in the order it came, on the event loop, so it
// must not block: slow work goes to Peer::runInTurn.
class Conversation {
public:
    virtual ~Conversation() = default;
    virtual void onEvent(Event event) = 0;
};

// Makes the conversation of a new connection.
using ConversationMaker = std::function<std::unique_ptr<Conversation>(std::shared_ptr<Peer> peer)>;

}  // namespace zorvane::platform::wyoming
