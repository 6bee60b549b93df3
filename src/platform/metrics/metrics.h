#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The service's metrics, kept in the process and read as Prometheus text. Counting is a few
// relaxed atomic operations; the request counts are kept per thread, so that event loops
// never contend for them.
namespace zorvane::platform::metrics {

// Levels that rise while an instance is alive and fall when it goes (or moves on).
enum class Level {
    openConnections,
    requestsInFlight,
    whisperRunning,
    whisperWaiting,
    synthesisRunning,
    synthesisWaiting,
    wyomingOpenConnections,
    realtimeSessions,
    whisperStatesInUse,
};
inline constexpr std::size_t levelCount = static_cast<std::size_t>(Level::whisperStatesInUse) + 1;

class Held {
public:
    explicit Held(Level level);
    Held(Held&& other) noexcept : level_(other.level_), held_(std::exchange(other.held_, false)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

private:
    Level level_;
    bool held_ = true;
};

// One request answered: the route's pattern ("unrouted" for none), its method, its status
// and how long it took.
void countRequest(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds took);

// How an outside program's run ended.
enum class RunOutcome { ok, failed, notFound, killed };

// The label of a program's runs: what nameProgram gave its path, else its file name.
void nameProgram(std::string path, std::string label);
void countProgramRun(std::string_view program, RunOutcome outcome, std::chrono::nanoseconds took);

// A transcription turned away because the waiting line was full.
void countWhisperQueueFull();
// A synthesis turned away because the waiting line was full.
void countSynthesisQueueFull();
void countUploadedBytes(std::uint64_t bytes);
void countTranscribedSeconds(double seconds);
// The characters (code points) of a UTF-8 text that was spoken.
void countSynthesizedText(std::string_view text);

// One event a Wyoming client sent, by its type; a type the service does not know counts as
// "other", so clients cannot make labels up.
void countWyomingEvent(std::string_view type);

// The resident engine loaded a whisper model, which took `took`.
void countWhisperModelLoad(std::chrono::nanoseconds took);

// A live transcription session opened.
void countRealtimeSession();
// A live transcription turn transcribed, `latency` after its speech ended (or its commit came).
void countRealtimeTurn(std::chrono::nanoseconds latency);

// A gauge family computed by the caller when scraped: one sample per label value, or one
// sample without labels when `label` is empty.
struct GaugeFamily {
    std::string name;
    std::string help;
    std::string label;
    std::vector<std::pair<std::string, double>> samples;
};

// Everything counted so far, the process's own figures, the build and `extra`, in the
// Prometheus text format (version 0.0.4).
std::string exposition(const std::vector<GaugeFamily>& extra);

// The media type of the exposition.
inline constexpr std::string_view expositionType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace zorvane::platform::metrics
