// The cost floor of GET /api/v1/health: the file-status queries and PATH look-ups one health
// request makes, done on every core for a while, with no HTTP and no JSON.
//
//   health_floor WHISPER_BINARY WHISPER_MODEL SECONDS
//
// Per request: stat the whisper program and the model, then the engine status, which looks
// "edge-tts" and "espeak-ng" up in PATH by the same rule and in the same order as the service
// (4 searches when edge-tts is found, 6 when not). A search stats PATH entry/name for each
// absolute entry until one is a non-directory, then checks that it may be executed.
// Prints the rate of such request-equivalents per second over all threads.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

bool found(std::string_view name) {
    const char* searchPath = std::getenv("PATH");
    if (searchPath == nullptr) return false;
    std::string_view entries(searchPath);
    std::string candidate;
    for (;;) {
        auto colon = entries.find(':');
        std::string_view entry = entries.substr(0, colon);
        if (entry.starts_with('/')) {
            candidate.assign(entry);
            candidate += '/';
            candidate += name;
            struct stat status;
            if (::stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
                ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
                return true;
        }
        if (colon == std::string_view::npos) return false;
        entries.remove_prefix(colon + 1);
    }
}

bool exists(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0;
}

// What one health request asks of the file system; the result only keeps the work from being dropped.
int oneRequest(const char* binary, const char* model) {
    int seen = exists(binary) + exists(model);
    bool edge = found("edge-tts");
    bool available = edge || found("espeak-ng");  // IsAvailable()
    seen += available + found("edge-tts") + found("espeak-ng");  // the two engine flags
    seen += found("edge-tts") ? 1 : found("espeak-ng");          // the engine in use
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WHISPER_BINARY WHISPER_MODEL SECONDS\n", argv[0]);
        return 2;
    }
    const char* binary = argv[1];
    const char* model = argv[2];
    const auto duration = std::chrono::duration<double>(std::atof(argv[3]));
    unsigned threadCount = std::max(1u, std::thread::hardware_concurrency());

    std::atomic<bool> stop = false;
    std::atomic<long> total = 0;
    std::atomic<int> sink = 0;
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < threadCount; ++i) {
        threads.emplace_back([&] {
            long count = 0;
            int seen = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                seen += oneRequest(binary, model);
                ++count;
            }
            total += count;
            sink += seen;
        });
    }
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f\n", static_cast<double>(total) / seconds);
    return sink.load() == -1;
}
