#include "platform/http/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "served_router.h"

using namespace zorvane::platform;

namespace {

// A server of three routes, serving until the fixture ends.
class ServerWithRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        router_.handle("/throws", [](Request&, Response&) { throw std::runtime_error("handler broke"); });
        router_.handle("/throws-on-loop", [](Request&, Response&) { throw 42; }, Runs::onEventLoop);
        router_.handle("/fine", [](Request&, Response& w) { w.write("fine"); });
        served_ = std::make_unique<ServedRouter>(router_);
    }

    void TearDown() override { EXPECT_TRUE(served_->stop().has_value()); }

    // A kept-alive request, unless `extra` says otherwise.
    std::string get(const std::string& path, const std::string& extra = "") {
        return exchangeOnce(served_->port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
    }

    Router router_;
    std::unique_ptr<ServedRouter> served_;
};

TEST_F(ServerWithRoutes, AHandlerThatThrowsGetsA500JsonErrorAndTheConnectionCloses) {
    for (const char* path : {"/throws", "/throws-on-loop"}) {
        std::string reply = get(path);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << path << ": " << reply;
        EXPECT_NE(reply.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
        EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"internal server error\"}\n")) << reply;
    }
    EXPECT_TRUE(get("/fine", "Connection: close\r\n").ends_with("\r\n\r\nfine"));
}

}  // namespace
