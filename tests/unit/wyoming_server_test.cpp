#include "platform/wyoming/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "loopback.h"
#include "platform/metrics/metrics.h"
#include "platform/wyoming/serving/event_reader.h"

using namespace zorvane::platform;
using namespace zorvane::platform::wyoming;

namespace {

using namespace std::chrono_literals;

int numberIn(const Event& event, std::string_view key) {
    const JsonDocument* value = event.data.find(key);
    return value && value->number() ? static_cast<int>(*value->number()) : -1;
}

Json numbered(int n) {
    Json data = Json::objectInAddedOrder();
    data.set("n", n);
    return data;
}

// What the tests' conversations share with the test.
struct Seen {
    std::atomic<int> conversations = 0;  // alive now
    std::atomic<int> jobsRunning = 0;
    std::atomic<int> mostJobsRunning = 0;
    std::promise<void> sawGone;
    std::promise<void> sendRefused;
    std::atomic<int> sent = 0;  // by a "burst" job
    std::latch release{1};
};

// Answers at once on the loop ("echo", "bye"), or from jobs in turn ("job", "wait-gone",
// "flood": audio until sending fails, "burst": n events of audio, "wait-release").
class EchoConversation final : public Conversation {
public:
    EchoConversation(std::shared_ptr<Peer> peer, Seen& seen) : peer_(std::move(peer)), seen_(seen) {
        ++seen_.conversations;
    }
    ~EchoConversation() override { --seen_.conversations; }

    void onEvent(Event event) override {
        int n = numberIn(event, "n");
        if (event.type == "echo") {
            peer_->send("echo", numbered(n), event.payload);
        } else if (event.type == "bye") {
            peer_->send("bye", numbered(n));
            peer_->closeAfterSending();
        } else if (event.type == "job") {
            peer_->runInTurn([this, n] {
                int running = ++seen_.jobsRunning;
                seen_.mostJobsRunning = std::max(seen_.mostJobsRunning.load(), running);
                // The earlier jobs take longer, so that jobs run side by side would end out of turn.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * (5 - n)));
                --seen_.jobsRunning;
                peer_->send("done", numbered(n));
            });
        } else if (event.type == "wait-gone") {
            peer_->runInTurn([this] {
                peer_->send("waiting", numbered(0));
                if (waitUntil([&] { return peer_->gone(); })) seen_.sawGone.set_value();
            });
        } else if (event.type == "flood") {
            peer_->runInTurn([this] {
                const std::string audio(256 * 1024, 'a');
                while (peer_->send("audio-chunk", numbered(0), audio)) std::this_thread::sleep_for(1ms);
                seen_.sendRefused.set_value();
            });
        } else if (event.type == "burst") {
            peer_->runInTurn([this, n] {
                const std::string audio(64 * 1024, 'a');
                for (int i = 0; i < n && peer_->send("audio-chunk", numbered(i), audio); ++i) ++seen_.sent;
            });
        } else if (event.type == "wait-release") {
            peer_->runInTurn([this] {
                peer_->send("waiting", numbered(0));
                seen_.release.wait();
            });
        }
    }

private:
    std::shared_ptr<Peer> peer_;
    Seen& seen_;
};

ConversationMaker echoing(Seen& seen) {
    return [&seen](std::shared_ptr<Peer> peer) { return std::make_unique<EchoConversation>(std::move(peer), seen); };
}

// The real server in this process on a free loopback port, from construction until stop().
class ServedWyoming {
public:
    explicit ServedWyoming(Seen& seen) : ServedWyoming(echoing(seen)) {}
    explicit ServedWyoming(ConversationMaker makeConversation)
        : server_(":" + std::to_string(port_), std::move(makeConversation)),
          serving_([this] { served_ = server_.listenAndServe(); }) {
        if (!waitUntilAccepting(port_)) {
            stop();
            throw std::runtime_error("the Wyoming server did not start listening");
        }
    }
    ~ServedWyoming() { stop(); }

    unsigned short port() const { return port_; }

    const Status& stop() {
        server_.close();
        if (serving_.joinable()) serving_.join();
        return served_;
    }

private:
    unsigned short port_ = freeLoopbackPort();
    Server server_;
    Status served_;
    std::thread serving_;
};

// A client that writes raw bytes and reads events back.
class Client {
public:
    explicit Client(unsigned short port) : fd_(connectLoopback(port)), reader_(Limits{}) {
        timeval timeout{10, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    void send(std::string_view bytes) { ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(std::string_view type, int n, std::string_view payload = {}) {
        std::string header = R"({"type":")" + std::string(type) + R"(","version":"1.5.4","data_length":)";
        std::string block = R"({"n":)" + std::to_string(n) + "}";
        header += std::to_string(block.size()) + R"(,"payload_length":)" + std::to_string(payload.size()) + "}\n";
        send(header + block + std::string(payload));
    }

    // The next event; none when the server closed (or was silent for 10 seconds) first.
    std::optional<Event> next() {
        while (arrived_.empty()) {
            char chunk[4096];
            ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (got <= 0) return std::nullopt;
            if (reader_.feed(std::string_view(chunk, static_cast<std::size_t>(got)),
                             [&](Event event) { arrived_.push_back(std::move(event)); }))
                return std::nullopt;
        }
        Event event = std::move(arrived_.front());
        arrived_.erase(arrived_.begin());
        return event;
    }

    // Whether the server closes the connection once the events it sent are read.
    bool closedByServer() {
        char byte;
        return arrived_.empty() && ::recv(fd_.get(), &byte, 1, 0) == 0;
    }

    void leave() { fd_ = Descriptor(); }

private:
    Descriptor fd_;
    EventReader reader_;
    std::vector<Event> arrived_;
};

// The value of the sample written exactly as `sample` (name and labels), 0 when absent.
double sampleValue(const std::string& sample) {
    std::string text = metrics::exposition({});
    std::size_t at = text.find("\n" + sample + " ");
    return at == std::string::npos ? 0 : std::stod(text.substr(at + sample.size() + 2));
}

TEST(WyomingServer, EventsAreHandedOnInOrderAndAnswersComeBackInOrder) {
    Seen seen;
    ServedWyoming served(seen);
    Client client(served.port());
    const std::string audio("\0\n\xff", 3);
    client.send("echo", 1, audio);
    client.send(R"({"type":"echo","data":{"n":2}})" "\n");
    client.send("echo", 3);
    for (int n : {1, 2, 3}) {
        auto event = client.next();
        ASSERT_TRUE(event) << n;
        EXPECT_EQ(event->type, "echo");
        EXPECT_EQ(numberIn(*event, "n"), n);
        EXPECT_EQ(event->payload, n == 1 ? audio : "");
    }
}

TEST(WyomingServer, AConnectionsJobsRunOneAtATimeInTurn) {
    Seen seen;
    ServedWyoming served(seen);
    Client client(served.port());
    for (int n = 0; n < 5; ++n) client.send("job", n);
    client.send("echo", 9);
    auto echoed = client.next();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->type, "echo") << "the loop answers while the jobs run";
    for (int n = 0; n < 5; ++n) {
        auto done = client.next();
        ASSERT_TRUE(done) << n;
        EXPECT_EQ(done->type, "done");
        EXPECT_EQ(numberIn(*done, "n"), n);
    }
    EXPECT_EQ(seen.mostJobsRunning, 1);
}

TEST(WyomingServer, AConnectionWhoseJobWaitsHoldsUpNoOther) {
    Seen seen;
    ServedWyoming served(seen);
    Client waiting(served.port());
    waiting.send("wait-release", 0);
    ASSERT_EQ(waiting.next()->type, "waiting");
    Client other(served.port());
    other.send("job", 4);
    auto done = other.next();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->type, "done");
    seen.release.count_down();
}

TEST(WyomingServer, AClientThatLeavesIsGoneAtOnceAndItsConnectionClosed) {
    Seen seen;
    ServedWyoming served(seen);
    const std::string open = "zorvane_wyoming_open_connections";
    {
        // Once this one is answered, the probe that saw the server listening was accepted before it.
        Client first(served.port());
        first.send("echo", 0);
        ASSERT_TRUE(first.next());
    }
    ASSERT_TRUE(waitUntil([&] { return sampleValue(open) == 0; }));
    int descriptors = descriptorsOfThisProcess();
    double before = 0;
    Client client(served.port());
    client.send("wait-gone", 0);
    ASSERT_EQ(client.next()->type, "waiting");
    EXPECT_EQ(sampleValue(open), before + 1);
    client.leave();
    EXPECT_EQ(seen.sawGone.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waitUntil([&] { return sampleValue(open) == before; }));
    EXPECT_TRUE(waitUntil([&] { return descriptorsOfThisProcess() == descriptors; }))
        << "the server's side of the connection is closed too";
    EXPECT_TRUE(waitUntil([&] { return seen.conversations == 0; })) << "the conversation goes after its last job";
}

TEST(WyomingServer, WritingToAClientThatLeftFailsWithoutHarm) {
    Seen seen;
    ServedWyoming served(seen);
    Client client(served.port());
    client.send("flood", 0);
    ASSERT_EQ(client.next()->type, "audio-chunk");
    client.leave();
    EXPECT_EQ(seen.sendRefused.get_future().wait_for(10s), std::future_status::ready);
    Client next(served.port());
    next.send("echo", 1);
    EXPECT_TRUE(next.next()) << "the service goes on";
}

TEST(WyomingServer, AJobThatSendsMoreThanItsClientTakesWaitsForIt) {
    Seen seen;
    ServedWyoming served(seen);
    Client client(served.port());
    constexpr int burst = 1000;  // 64 MiB: far more than the socket's buffers hold
    client.send("burst", burst);
    int before = -1;
    while (seen.sent != before) {
        before = seen.sent;
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_LT(seen.sent, burst / 4) << "what the client does not take is queued without bound";
    for (int i = 0; i < burst; ++i) {
        auto event = client.next();
        ASSERT_TRUE(event) << "the connection ended after " << i << " of " << seen.sent << " sent";
        ASSERT_EQ(numberIn(*event, "n"), i);
    }
    EXPECT_EQ(seen.sent, burst);
}

TEST(WyomingServer, IdleConnectionsHoldNoThread) {
    Seen seen;
    ServedWyoming served(seen);
    Client first(served.port());
    first.send("echo", 0);
    ASSERT_TRUE(first.next());
    int threads = threadsOfThisProcess();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 100; ++i) {
        auto& client = *idle.emplace_back(std::make_unique<Client>(served.port()));
        client.send("echo", i);
        ASSERT_TRUE(client.next());
        client.send(R"({"type":"echo","data":{"n":1},"payload_length":4})" "\n" "ab");  // half a payload
    }
    EXPECT_LE(threadsOfThisProcess(), threads) << "waiting between events or within one";
}

TEST(WyomingServer, CloseDropsEveryConnection) {
    Seen seen;
    ServedWyoming served(seen);
    Client idle(served.port());
    idle.send("echo", 1);
    ASSERT_TRUE(idle.next());
    Client working(served.port());
    working.send("wait-gone", 0);
    ASSERT_EQ(working.next()->type, "waiting");
    EXPECT_TRUE(served.stop().has_value());
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(working.closedByServer());
    EXPECT_EQ(seen.sawGone.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waitUntil([&] { return seen.conversations == 0; }));
}

TEST(WyomingServer, AConversationCanEndItsConnection) {
    Seen seen;
    ServedWyoming served(seen);
    Client client(served.port());
    client.send("bye", 7);
    client.send("echo", 8);
    auto bye = client.next();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->type, "bye");
    EXPECT_TRUE(client.closedByServer()) << "nothing after the close is answered";
}

TEST(WyomingServer, UnreadableBytesGetAnErrorEventAndTheClose) {
    Seen seen;
    ServedWyoming served(seen);
    const std::pair<std::string, const char*> cases[] = {
        {"not json\n", "bad-event"},
        {R"({"type":"audio-chunk","payload_length":10485761})" "\n", "too-large"},
    };
    for (const auto& [bytes, code] : cases) {
        Client client(served.port());
        client.send("echo", 1);
        client.send(bytes);
        ASSERT_EQ(client.next()->type, "echo") << code;
        auto error = client.next();
        ASSERT_TRUE(error) << code;
        EXPECT_EQ(error->type, "error");
        ASSERT_NE(error->data.find("code"), nullptr);
        EXPECT_EQ(*error->data.find("code")->text(), code);
        ASSERT_NE(error->data.find("text"), nullptr);
        EXPECT_TRUE(client.closedByServer()) << code;
    }
}

TEST(WyomingServer, AConnectionWithoutAConversationGetsAnErrorEventAndTheClose) {
    const ConversationMaker failing[] = {
        [](std::shared_ptr<Peer>) { return nullptr; },
        [](std::shared_ptr<Peer>) -> std::unique_ptr<Conversation> { throw std::runtime_error("no room"); },
    };
    for (const auto& makeConversation : failing) {
        ServedWyoming served(makeConversation);
        Client client(served.port());
        client.send("echo", 1);
        auto error = client.next();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->type, "error");
        EXPECT_EQ(*error->data.find("code")->text(), "internal-error");
        EXPECT_TRUE(client.closedByServer());
    }
}

TEST(WyomingServer, EventsAreCountedByTypeAndUnknownTypesAsOther) {
    Seen seen;
    ServedWyoming served(seen);
    const std::string describe = R"(zorvane_wyoming_events_total{type="describe"})";
    const std::string other = R"(zorvane_wyoming_events_total{type="other"})";
    double describedBefore = sampleValue(describe), otherBefore = sampleValue(other);
    Client client(served.port());
    client.send(R"({"type":"describe"})" "\n" R"({"type":"made-up"})" "\n");
    client.send("echo", 1);
    ASSERT_TRUE(client.next());
    EXPECT_EQ(sampleValue(describe), describedBefore + 1);
    EXPECT_EQ(sampleValue(other), otherBefore + 2) << "made-up and echo";
}

TEST(WyomingServer, APortInUseIsAFailure) {
    Seen seen;
    ServedWyoming served(seen);
    Server second(":" + std::to_string(served.port()), [](std::shared_ptr<Peer>) { return nullptr; });
    auto listening = second.listenAndServe();
    ASSERT_FALSE(listening.has_value());
    EXPECT_NE(listening.error().message().find("bind"), std::string::npos) << listening.error().message();
}

}  // namespace
