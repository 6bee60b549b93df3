#pragma once

#include "platform/http/serving/beast.h"
#include "platform/http/serving/handler_threads.h"
#include "platform/http/websocket.h"

namespace zorvane::platform {

// An upgrade a route accepted, from the handshake's reply to the socket's end: messages read and
// handed to the conversation on the loop, its messages written in order, the idle limit kept.
// The connection's socket is used in place, so its progress watch goes on watching the writes.
awaitable<void> serveWebSocket(tcp::socket& socket, const RequestParser::value_type& head,
                               websocket::Acceptance acceptance, HandlerThreads jobThreads);

}  // namespace zorvane::platform
