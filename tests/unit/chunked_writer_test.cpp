#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "loopback.h"
#include "served_router.h"

using namespace zorvane::platform;

namespace {

using namespace std::chrono_literals;

std::string withoutDate(std::string reply) {
    std::size_t at = reply.find("Date: ");
    if (at != std::string::npos) reply.erase(at, reply.find("\r\n", at) + 2 - at);
    return reply;
}

// A server whose handlers stream, on a free port until the fixture ends.
class ChunkedWriterOnTheWire : public ::testing::Test {
protected:
    void SetUp() override {
        router_.handle("/two-pieces", [this](Request&, Response& w) {
            w.setHeader("X-Kind", "pieces");
            w.sendPiece("first");
            released_.get_future().wait();
            w.sendPiece("second");
        });
        router_.handle("/flood", [this](Request&, Response& w) {
            const std::string piece(64 * 1024, 'x');
            while (w.sendPiece(piece)) handedOver_ += piece.size();
            clientGoneSeen_.set_value();
        });
        router_.handle("/cut", [](Request&, Response& w) {
            w.sendPiece("partial");
            w.cutStream();
        });
        router_.handle("/whole", [](Request&, Response& w) { w.write("whole"); });
        served_ = std::make_unique<ServedRouter>(router_);
        client_ = connectLoopback(served_->port());
        timeval timeout{10, 0};
        ::setsockopt(client_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    void TearDown() override {
        client_.reset();
        served_.reset();
    }

    void send(const std::string& request) {
        ::send(client_.get(), request.data(), request.size(), MSG_NOSIGNAL);
    }

    // Reads until `ending` has come or the connection ends; all that came.
    std::string receiveThrough(std::string_view ending) {
        std::string received;
        char chunk[4096];
        while (received.find(ending) == std::string::npos) {
            ssize_t got = ::recv(client_.get(), chunk, sizeof chunk, 0);
            if (got <= 0) break;
            received.append(chunk, static_cast<std::size_t>(got));
        }
        return received;
    }

    Router router_;
    std::unique_ptr<ServedRouter> served_;
    Descriptor client_;
    std::promise<void> released_;
    std::atomic<std::size_t> handedOver_ = 0;
    std::promise<void> clientGoneSeen_;
};

TEST_F(ChunkedWriterOnTheWire, PiecesGoOutAsWrittenChunkedAndTheConnectionStaysForTheNextRequest) {
    send("GET /two-pieces HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first piece arrives while the handler still waits to write the second.
    EXPECT_EQ(withoutDate(receiveThrough("first\r\n")),
              "HTTP/1.1 200 OK\r\nX-Kind: pieces\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    released_.set_value();
    EXPECT_EQ(receiveThrough("0\r\n\r\n"), "6\r\nsecond\r\n0\r\n\r\n");

    send("GET /whole HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(withoutDate(receiveThrough("whole")), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole");
}

TEST_F(ChunkedWriterOnTheWire, AnHttp10ClientGetsTheBodyAsItIsEndedByTheClose) {
    released_.set_value();
    send("GET /two-pieces HTTP/1.0\r\n\r\n");
    EXPECT_EQ(withoutDate(receiveThrough("\r\n\r\nfirstsecond")),
              "HTTP/1.0 200 OK\r\nX-Kind: pieces\r\n\r\nfirstsecond");
    EXPECT_EQ(receiveThrough("more"), "");  // closed
}

TEST_F(ChunkedWriterOnTheWire, AStreamCutShortHasNoLastChunkAndTheConnectionCloses) {
    send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(withoutDate(receiveThrough("never")),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\n");
}

TEST_F(ChunkedWriterOnTheWire, AWriterWaitsForASlowClientAndLearnsWhenItIsGone) {
    send("GET /flood HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(300ms);
    // Not read at all: what was handed over is what the socket buffers and the queue hold.
    EXPECT_LT(handedOver_.load(), 32u * 1024 * 1024);
    client_.reset();
    EXPECT_EQ(clientGoneSeen_.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
