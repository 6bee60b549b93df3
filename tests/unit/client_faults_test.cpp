// Clients that go away at each stage of a request, against the native handlers on the real
// server with slow stand-ins for the outside programs. The server stays up, and once the call has
// ended this process's descriptor and thread counts are back where they started, no child is
// left and no temporary file remains. Handler threads end 100 ms after their last job here, so
// that a thread the call took is soon either gone or stuck.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "own_process.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/program_lookup.h"
#include "served_handlers.h"
#include "temp_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorvane::platform::Descriptor;

constexpr auto handlerIdleLimit = 100ms;
constexpr std::string_view boundary = "clientFaultsBoundary";

// Each stand-in waits a second, so that a client can leave while it runs.
const char* const slowWhisper = R"(while [ $# -gt 0 ]; do [ "$1" = -of ] && prefix=$2; shift; done
sleep 1; printf 'slow transcript' > "$prefix.txt"
)";
const char* const slowEdgeTts = R"(previous=
for arg in "$@"; do [ "$previous" = --write-media ] && media=$arg; previous=$arg; done
sleep 1; printf 'ID3slow' > "$media"
)";

void writeScript(const fs::path& path, const std::string& searchPath, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\nPATH='" << searchPath << "'\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string requestHead(std::string_view path, std::size_t length, std::string_view contentType) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + std::string(contentType) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

void leave(Descriptor client, bool reset) {
    if (reset) {
        linger abort{1, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
}

struct Counts {
    int descriptors;
    int threads;
    bool operator==(const Counts&) const = default;
};

Counts countsOfThisProcess() { return {descriptorsOfThisProcess(), threadsOfThisProcess()}; }

class ClientGoesAway : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir("client-faults");
        ASSERT_FALSE(dir_.empty());
        auto ffmpeg = zorvane::platform::findProgram("ffmpeg");
        ASSERT_TRUE(ffmpeg) << "ffmpeg is not installed";
        fs::path tone = dir_ / "tone.mp3";
        auto made = zorvane::platform::runProgram(
            *ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", tone.string()},
            {.err = zorvane::platform::Sink::capture});
        ASSERT_TRUE(made.ok()) << made.output;
        auto mp3 = zorvane::platform::readWholeFile(tone.string());
        ASSERT_TRUE(mp3);

        const std::string searchPath = ::getenv("PATH") ? ::getenv("PATH") : "";
        fs::create_directory(dir_ / "programs");
        writeScript(dir_ / "programs" / "ffmpeg", searchPath, "sleep 1; exec '" + *ffmpeg + "' \"$@\"\n");
        writeScript(dir_ / "programs" / "edge-tts", searchPath, slowEdgeTts);
        writeScript(dir_ / "whisper", searchPath, slowWhisper);
        fs::create_directory(dir_ / "tmp");
        savedPath_ = searchPath;
        ::setenv("PATH", (dir_ / "programs").c_str(), 1);

        zorvane::Config cfg;
        cfg.WhisperBinary = (dir_ / "whisper").string();
        cfg.WhisperModel = "/dev/null";
        cfg.WhisperLanguage = "zh";
        cfg.MaxAudioSize = 10 * 1024 * 1024;
        cfg.TempDir = (dir_ / "tmp").string();
        service_ = std::make_unique<ServedHandlers>(cfg, zorvane::platform::ServerOptions{handlerIdleLimit});

        std::string form = "--" + std::string(boundary) +
                           "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"speech.mp3\"\r\n\r\n" +
                           *mp3 + "\r\n--" + std::string(boundary) + "--\r\n";
        upload_ = requestHead("/api/v1/transcribe", form.size(),
                              "multipart/form-data; boundary=" + std::string(boundary)) + form;
        std::string text = R"({"text":"你好"})";
        speech_ = requestHead("/api/v1/tts/synthesize", text.size(), "application/json") + text;

        ASSERT_TRUE(healthy());  // once served, every event loop runs
        const int threads = threadsOfThisProcess();
        // Whatever a first call of each kind sets up for good counts as part of the start.
        for (const std::string* call : {&upload_, &speech_})
            ASSERT_TRUE(exchangeOnce(port(), closing(*call)).starts_with("HTTP/1.1 200 ")) << *call;
        ASSERT_TRUE(waitUntil([&] { return threadsOfThisProcess() == threads && childrenOfThisProcess().empty(); }));
        start_ = countsOfThisProcess();
    }

    void TearDown() override {
        service_.reset();
        if (!savedPath_.empty()) ::setenv("PATH", savedPath_.c_str(), 1);
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    unsigned short port() const { return service_->port(); }

    static std::string closing(const std::string& request) {
        std::string closed = request;
        closed.insert(closed.find("\r\n") + 2, "Connection: close\r\n");
        return closed;
    }

    bool healthy() {
        return exchangeOnce(port(), "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            .starts_with("HTTP/1.1 200 ");
    }

    // What shows that the service has reached a stage of the call: the client's end and the
    // service's are both open, ...
    bool holdsTheConnection() const {
        return waitUntil([&] { return descriptorsOfThisProcess() >= start_.descriptors + 2; });
    }

    // ... the body is read on the event loop, so no thread is taken before all of it is in, ...
    bool waitsForTheBodyWithoutAThread() const {
        std::this_thread::sleep_for(200ms);
        return holdsTheConnection() && threadsOfThisProcess() == start_.threads;
    }

    // ... a program runs, ...
    static bool runs(const std::string& program) {
        return waitUntil([&] { return std::ranges::count(childrenOfThisProcess(), program) > 0; });
    }

    // ... or the reply has come.
    static bool hasReplied(const Descriptor& client) {
        pollfd readable{client.get(), POLLIN, 0};
        return ::poll(&readable, 1, 10'000) == 1;
    }

    void expectBackToStart() {
        bool settled = waitUntil([&] { return countsOfThisProcess() == start_ && childrenOfThisProcess().empty(); },
                                 20s);
        Counts now = countsOfThisProcess();
        EXPECT_TRUE(settled) << "descriptors " << now.descriptors << " and threads " << now.threads << ", at start "
                             << start_.descriptors << " and " << start_.threads << "; "
                             << childrenOfThisProcess().size() << " children";
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "files of the call left in the temporary folder";
        EXPECT_TRUE(healthy());
    }

    fs::path dir_;
    std::string savedPath_;
    std::unique_ptr<ServedHandlers> service_;
    std::string upload_;
    std::string speech_;
    Counts start_{};
};

TEST_F(ClientGoesAway, AtEveryStageTheServiceLetsGoOfAllTheCallHeld) {
    struct Stage {
        const char* name;
        std::string sent;
        std::function<bool(const Descriptor&)> reached;
    };
    auto holds = [this](const Descriptor&) { return holdsTheConnection(); };
    auto waitsWithoutAThread = [this](const Descriptor&) { return waitsForTheBodyWithoutAThread(); };
    auto running = [](std::string program) { return [program](const Descriptor&) { return runs(program); }; };
    const std::vector<Stage> stages = {
        {"mid-header", upload_.substr(0, 30), holds},
        {"mid-body of an upload", upload_.substr(0, upload_.size() / 2), waitsWithoutAThread},
        {"mid-body of a synthesis", speech_.substr(0, speech_.size() - 5), waitsWithoutAThread},
        {"while ffmpeg runs", upload_, running("ffmpeg")},
        {"while the whisper program runs", upload_, running("whisper")},
        {"while edge-tts runs", speech_, running("edge-tts")},
        {"before reading a transcription", upload_, hasReplied},
        {"before reading a synthesis", speech_, hasReplied},
    };
    for (const Stage& stage : stages) {
        for (bool reset : {false, true}) {
            SCOPED_TRACE(std::string(stage.name) + (reset ? ", by a reset" : ", by a close"));
            Descriptor client = connectLoopback(port());
            ASSERT_GE(client.get(), 0);
            ASSERT_EQ(::send(client.get(), stage.sent.data(), stage.sent.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(stage.sent.size()));
            EXPECT_TRUE(stage.reached(client)) << "the call did not reach the stage";
            leave(std::move(client), reset);
            expectBackToStart();
        }
    }
}

}  // namespace
