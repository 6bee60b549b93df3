#include "platform/http/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "loopback.h"

namespace {

using namespace zorvane::platform;

// The service itself never destroys its server; a program that embeds one does. The pending
// accept holds a socket of one of the event loops, which must still exist when it goes.
TEST(ServerTest, ClosedWhileAcceptingCanBeDestroyed) {
    Router router;
    unsigned short port = freeLoopbackPort();
    auto server = std::make_unique<Server>(":" + std::to_string(port), router);
    Status served;
    std::thread serving([&] { served = server->listenAndServe(); });
    EXPECT_TRUE(waitUntilAccepting(port));
    server->close();
    serving.join();
    EXPECT_TRUE(served.has_value());
    server.reset();
}

}  // namespace
