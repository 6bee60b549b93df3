#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"

namespace zorvane::platform::websocket {

// The service's side of one WebSocket, usable from any thread: messages go out whole and in
// the order they were given.
class Peer {
public:
    virtual ~Peer() = default;
    // Queues one text message; false, and nothing queued, once the socket has ended. A client
    // that leaves more than a bound of them untaken is cut.
    virtual bool send(std::string text) = 0;
    // Whether the socket has ended: the client left, it broke, or it was closed.
    virtual bool gone() const = 0;
    // Runs `job`, which must not throw, off the event loop, beside this socket's other jobs.
    // False, and `job` dropped, when no thread can be had for it.
    virtual bool run(std::function<void()> job) = 0;
    // Closes the socket normally once what was queued has gone out; nothing more is read.
    virtual void closeAfterSending() = 0;
};

// What serves one socket. Told each message in the order it came, on the event loop, so it
// must not block: slow work goes to Peer::run. It goes, on the loop, once the socket has ended;
// its jobs may outlive it.
class Conversation {
public:
    virtual ~Conversation() = default;
    virtual void onText(std::string_view text) = 0;
    virtual void onBinary(std::string_view bytes) = 0;
    // Nothing came for the idle limit: what to send before the socket closes.
    virtual void onIdle() = 0;
};

// A route's yes to an upgrade: the socket is opened once the handler returns.
struct Acceptance {
    std::string subprotocol;  // the one chosen of those the client offered; empty for none
    std::function<std::unique_ptr<Conversation>(std::shared_ptr<Peer>)> makeConversation;
    std::chrono::seconds idleLimit{0};     // with no message from the client; zero is no limit
    std::size_t messageLimit = 16 << 20;   // a larger message ends the socket
};

// Whether the request asks to be upgraded to a WebSocket: a GET with "Connection: upgrade" and
// "Upgrade: websocket". Whether its handshake fields hold is checked when it is accepted.
bool isUpgrade(const Request& request);

// The subprotocols the client offers, in its order.
std::vector<std::string> offeredSubprotocols(const Request& request);

}  // namespace zorvane::platform::websocket
