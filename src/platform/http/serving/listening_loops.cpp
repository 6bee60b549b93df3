#include "platform/http/serving/listening_loops.h"

#include "platform/http/serving/listen_address.h"
#include "platform/os/stop_signals.h"

namespace zorvane::platform {

Status ListeningLoops::listenAndServe() {
    blockStopSignals();
    if (closed_) return {};
    if (auto failure = loops_.setupFailure()) return listenFailure(address_, *failure);
    auto port = resolvePort(address_);
    if (!port) return fail(port.error());
    if (auto listening = listener_.listen(*port); !listening) return listening;

    asio::co_spawn(acceptorLoop_, listener_.keepAccepting(), asio::detached);
    if (auto started = loops_.start(); !started) {
        // The host's thread limit: a start-up failure like any other, not an abort.
        close();
        return listenFailure(address_, "start event loops: " + started.error().message());
    }
    acceptorLoop_.run();
    loops_.join();
    return {};
}

void ListeningLoops::close() {
    closed_ = true;
    acceptorLoop_.stop();
    loops_.stop();
}

}  // namespace zorvane::platform
