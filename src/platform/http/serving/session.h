#pragma once

#include "platform/http/serving/beast.h"
#include "platform/http/server.h"
#include "platform/http/serving/dispatch.h"

namespace zorvane::platform {

// One connection from its first byte to its close: heads read and refused, requests framed and
// handed to the dispatcher one after another, replies written, keep-alive decided, and what a
// handler left of a body dropped. A connection that makes no progress for `limits` is closed.
awaitable<void> serveConnection(tcp::socket socket, Dispatcher& dispatcher, ConnectionTimeLimits limits);

}  // namespace zorvane::platform
