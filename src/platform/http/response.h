#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/websocket.h"

namespace zorvane::platform {

class StreamQueue;

// The reply a handler builds; the HTTP server sends it when the handler returns, unless the
// handler streams it.
class Response {
public:
    // Replaces any earlier value. Ignored once the status has been sent.
    void setHeader(std::string_view name, std::string value);
    // Sends the status; the first call wins and the headers are final from then on.
    void writeStatus(int status);
    // Appends to the body, sending status 200 first when none was sent.
    void write(std::string_view bytes);
    // Takes a whole body over without copying it (status 200 when none was sent).
    void writeBody(std::string bytes);

    // Streams the reply: the status (200 when none was set) and the headers go to the client now,
    // the body follows piece by piece as sendPiece is called (chunked), and the reply ends when
    // the handler returns; nothing else can be sent from then on. Start only once done with the
    // request's body. Where a reply cannot be streamed, the pieces make up a whole body instead.
    void startStream();
    // A piece of a streamed reply, which is started first when it was not. Waits while the client
    // is slow to take what was sent; false once the client has gone.
    bool sendPiece(std::string_view bytes);
    bool streamStarted() const { return streamStarted_; }
    // Ends a streamed reply short: its end is not marked, so the client sees it is incomplete.
    void cutStream() { streamCut_ = true; }
    bool streamCut() const { return streamCut_; }
    // The server's way to the client for a streamed reply.
    void streamThrough(std::shared_ptr<StreamQueue> stream) { stream_ = std::move(stream); }

    // Turns the connection into a WebSocket once the handler returns, when the request asked
    // for one (websocket::isUpgrade); nothing written then counts.
    void acceptWebSocket(websocket::Acceptance acceptance) {
        webSocket_ = std::make_unique<websocket::Acceptance>(std::move(acceptance));
    }
    std::unique_ptr<websocket::Acceptance> takeWebSocket() { return std::move(webSocket_); }

    int status() const { return status_ == 0 ? 200 : status_; }
    const HeaderList& headers() const { return headers_; }
    std::string& body() { return body_; }
    std::optional<std::string_view> header(std::string_view name) const { return findHeader(headers_, name); }

private:
    int status_ = 0;
    HeaderList headers_;
    std::string body_;
    std::shared_ptr<StreamQueue> stream_;
    bool streamStarted_ = false;
    bool streamCut_ = false;
    std::unique_ptr<websocket::Acceptance> webSocket_;
};

}  // namespace zorvane::platform
