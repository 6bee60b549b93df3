#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/http/router.h"
#include "platform/http/websocket.h"
#include "served_router.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using zorvane::platform::Request;
using zorvane::platform::Response;
namespace websocket = zorvane::platform::websocket;

// Echoes each text, "job:" from a job's thread; "close" closes; "flood" sends until the peer
// refuses, and tells how much it took.
class Echo final : public websocket::Conversation {
public:
    explicit Echo(std::shared_ptr<websocket::Peer> peer, std::promise<std::size_t>* flooded)
        : peer_(std::move(peer)), flooded_(flooded) {}
    void onText(std::string_view text) override {
        if (text == "close") return peer_->closeAfterSending();
        if (text == "flood") {
            peer_->run([peer = peer_, flooded = flooded_] {
                std::size_t sent = 0;
                while (sent < (256u << 20) && peer->send(std::string(64 * 1024, 'x'))) sent += 64 * 1024;
                flooded->set_value(sent);
            });
            return;
        }
        peer_->send("echo:" + std::string(text));
        peer_->run([peer = peer_, text = std::string(text)] { peer->send("job:" + text); });
    }
    void onBinary(std::string_view bytes) override { peer_->send("binary:" + std::to_string(bytes.size())); }
    void onIdle() override { peer_->send("idle"); }

private:
    std::shared_ptr<websocket::Peer> peer_;
    std::promise<std::size_t>* flooded_;
};

struct Served {
    std::promise<std::size_t> flooded;
    zorvane::platform::Router router = [this] {
        zorvane::platform::Router r;
        r.handle("/socket", [this](Request& request, Response& response) {
            if (!websocket::isUpgrade(request)) return response.writeStatus(426);
            auto offered = websocket::offeredSubprotocols(request);
            response.acceptWebSocket({.subprotocol = offered.empty() ? "" : offered.back(),
                                      .makeConversation = [this](std::shared_ptr<websocket::Peer> peer) {
                                          return std::make_unique<Echo>(std::move(peer), &flooded);
                                      },
                                      .idleLimit = std::chrono::seconds(1),
                                      .messageLimit = 1024});
        }, zorvane::platform::Runs::onEventLoop);
        return r;
    }();
    ServedRouter server{router};
};

struct Client {
    asio::io_context io;
    ws::stream<asio::ip::tcp::socket> socket{io};
    std::string chosen;

    Client(unsigned short port, std::string protocols = "", int receiveBuffer = 0) {
        if (receiveBuffer) {
            socket.next_layer().open(asio::ip::tcp::v4());
            socket.next_layer().set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        }
        socket.next_layer().connect({asio::ip::address_v4::loopback(), port});
        ws::response_type reply;
        socket.set_option(ws::stream_base::decorator([protocols](ws::request_type& request) {
            if (!protocols.empty()) request.set(beast::http::field::sec_websocket_protocol, protocols);
        }));
        socket.handshake(reply, "127.0.0.1", "/socket");
        chosen = std::string(reply[beast::http::field::sec_websocket_protocol]);
    }
    std::string read() {
        beast::flat_buffer buffer;
        socket.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    // The close code once the server has closed.
    std::optional<ws::close_code> readUntilClosed() {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!ec) socket.read(buffer, ec);
        if (ec != ws::error::closed) return std::nullopt;
        return static_cast<ws::close_code>(socket.reason().code);
    }
};

TEST(WebSocketServer, MessagesGoBothWaysInOrderFromTheLoopAndFromJobs) {
    Served served;
    Client client(served.server.port(), "realtime, other");
    EXPECT_EQ(client.chosen, "other");
    for (std::string text : {"one", "two"}) {
        client.socket.write(asio::buffer(text));
        EXPECT_EQ(client.read(), "echo:" + text);
        EXPECT_EQ(client.read(), "job:" + text);
    }
    client.socket.binary(true);
    client.socket.write(asio::buffer(std::string(10, '\0')));
    EXPECT_EQ(client.read(), "binary:10");
    client.socket.text(true);
    client.socket.write(asio::buffer(std::string("close")));
    EXPECT_EQ(client.readUntilClosed(), ws::close_code::normal);
}

TEST(WebSocketServer, AnIdleSocketIsToldAndClosed) {
    Served served;
    Client client(served.server.port());
    EXPECT_EQ(client.chosen, "");
    EXPECT_EQ(client.read(), "idle");
    EXPECT_EQ(client.readUntilClosed(), ws::close_code::normal);
}

TEST(WebSocketServer, AMessageOverTheLimitEndsTheSocket) {
    Served served;
    Client client(served.server.port());
    client.socket.write(asio::buffer(std::string(2048, 'x')));
    // Closed with its reason, or reset when the rest of the message was still unread.
    auto ending = client.readUntilClosed();
    EXPECT_TRUE(!ending || *ending == ws::close_code::too_big);
}

TEST(WebSocketServer, AClientThatTakesNothingIsCutOnceItsBoundIsUnsent) {
    Served served;
    Client client(served.server.port(), "", 4096);
    client.socket.write(asio::buffer(std::string("flood")));
    auto flooded = served.flooded.get_future();
    ASSERT_EQ(flooded.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LT(flooded.get(), 64u << 20);
    EXPECT_FALSE(client.readUntilClosed());  // cut, not closed
}

}  // namespace
