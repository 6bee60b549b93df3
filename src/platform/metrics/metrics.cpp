#include "platform/metrics/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/metrics/families.h"

namespace zorvane::platform::metrics {
namespace {

std::string_view outcomeLabel(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::ok: return "ok";
        case RunOutcome::failed: return "failed";
        case RunOutcome::notFound: return "not_found";
        case RunOutcome::killed: return "killed";
    }
    return "failed";
}

// The event types a Wyoming client sends to this service; each has a label of its own.
constexpr std::array<std::string_view, 10> wyomingEventTypes = {
    "describe", "transcribe", "audio-start", "audio-chunk", "audio-stop",
    "synthesize", "synthesize-start", "synthesize-chunk", "synthesize-stop", "error",
};

// The metrics counted seldom enough for prometheus-cpp's own locking: program runs and
// what requests carried.
struct Counted {
    prometheus::Registry registry;
    prometheus::Family<prometheus::Counter>& runs =
        prometheus::BuildCounter()
            .Name("zorvane_program_runs_total")
            .Help("Runs of outside programs, by program and outcome (ok, failed, not_found, killed).")
            .Register(registry);
    prometheus::Family<prometheus::Histogram>& runDurations =
        prometheus::BuildHistogram()
            .Name("zorvane_program_run_duration_seconds")
            .Help("Time from starting an outside program to its end, by program and outcome.")
            .Register(registry);
    prometheus::Counter& queueFull =
        prometheus::BuildCounter()
            .Name("zorvane_whisper_queue_full_total")
            .Help("Transcriptions refused because the waiting line under the run limit was full.")
            .Register(registry)
            .Add({});
    prometheus::Counter& synthesisQueueFull =
        prometheus::BuildCounter()
            .Name("zorvane_tts_queue_full_total")
            .Help("Syntheses refused because the waiting line under the run limit was full.")
            .Register(registry)
            .Add({});
    prometheus::Counter& uploadedBytes = prometheus::BuildCounter()
                                             .Name("zorvane_uploaded_bytes_total")
                                             .Help("Bytes of audio uploads received.")
                                             .Register(registry)
                                             .Add({});
    prometheus::Counter& transcribedSeconds = prometheus::BuildCounter()
                                                  .Name("zorvane_transcribed_audio_seconds_total")
                                                  .Help("Seconds of audio transcribed.")
                                                  .Register(registry)
                                                  .Add({});
    prometheus::Counter& synthesizedCharacters = prometheus::BuildCounter()
                                                     .Name("zorvane_synthesized_characters_total")
                                                     .Help("Characters of text spoken.")
                                                     .Register(registry)
                                                     .Add({});

    prometheus::Family<prometheus::Counter>& wyomingEvents =
        prometheus::BuildCounter()
            .Name("zorvane_wyoming_events_total")
            .Help("Events received from Wyoming clients, by type (other for a type the service does not know).")
            .Register(registry);
    // Added once, so that counting an event needs no lock: one per known type, then "other".
    std::array<prometheus::Counter*, wyomingEventTypes.size() + 1> wyomingEventCounts = [this] {
        std::array<prometheus::Counter*, wyomingEventTypes.size() + 1> counts{};
        for (std::size_t i = 0; i < wyomingEventTypes.size(); ++i)
            counts[i] = &wyomingEvents.Add({{"type", std::string(wyomingEventTypes[i])}});
        counts.back() = &wyomingEvents.Add({{"type", "other"}});
        return counts;
    }();

    prometheus::Histogram& whisperModelLoads =
        prometheus::BuildHistogram()
            .Name("zorvane_whisper_model_load_duration_seconds")
            .Help("Loads of the whisper model by the resident engine, by the time each took.")
            .Register(registry)
            .Add({}, prometheus::Histogram::BucketBoundaries(durationBuckets.begin(), durationBuckets.end()));
    prometheus::Counter& realtimeSessions = prometheus::BuildCounter()
                                                .Name("zorvane_realtime_sessions_total")
                                                .Help("Live transcription sessions opened.")
                                                .Register(registry)
                                                .Add({});
    prometheus::Histogram& realtimeTurnLatency =
        prometheus::BuildHistogram()
            .Name("zorvane_realtime_turn_latency_seconds")
            .Help("Live transcription turns, by the time from the end of their speech (or their commit) to their "
                  "final transcript.")
            .Register(registry)
            .Add({}, prometheus::Histogram::BucketBoundaries(durationBuckets.begin(), durationBuckets.end()));

    std::mutex namesMutex;
    std::map<std::string, std::string, std::less<>> programNames;

    std::string labelOf(std::string_view program) {
        std::lock_guard lock(namesMutex);
        if (auto named = programNames.find(program); named != programNames.end()) return named->second;
        std::size_t slash = program.rfind('/');
        return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
    }
};

// Never destroyed: threads may still count while the process ends.
Counted& counted() {
    static auto* all = new Counted;
    return *all;
}

prometheus::MetricFamily buildInfo() {
    prometheus::MetricFamily family{"zorvane_build_info", "The running build; the value is always 1.",
                                    prometheus::MetricType::Gauge, {}};
    prometheus::ClientMetric metric;
    metric.label = {{"version", ZORVANE_VERSION}};
    metric.gauge.value = 1;
    family.metric.push_back(std::move(metric));
    return family;
}

prometheus::MetricFamily familyOf(const GaugeFamily& gauges) {
    prometheus::MetricFamily family{gauges.name, gauges.help, prometheus::MetricType::Gauge, {}};
    for (const auto& [labelValue, value] : gauges.samples) {
        prometheus::ClientMetric metric;
        if (!gauges.label.empty()) metric.label = {{gauges.label, labelValue}};
        metric.gauge.value = value;
        family.metric.push_back(std::move(metric));
    }
    return family;
}

}  // namespace

prometheus::MetricFamily gaugeOf(std::string name, std::string help, double value) {
    return familyOf(GaugeFamily{std::move(name), std::move(help), "", {{"", value}}});
}

prometheus::MetricFamily counterOf(std::string name, std::string help, double value) {
    prometheus::MetricFamily family{std::move(name), std::move(help), prometheus::MetricType::Counter, {}};
    prometheus::ClientMetric metric;
    metric.counter.value = value;
    family.metric.push_back(std::move(metric));
    return family;
}

void nameProgram(std::string path, std::string label) {
    Counted& all = counted();
    std::lock_guard lock(all.namesMutex);
    all.programNames.insert_or_assign(std::move(path), std::move(label));
}

void countProgramRun(std::string_view program, RunOutcome outcome, std::chrono::nanoseconds took) {
    Counted& all = counted();
    prometheus::Labels labels{{"program", all.labelOf(program)}, {"outcome", std::string(outcomeLabel(outcome))}};
    all.runs.Add(labels).Increment();
    static const prometheus::Histogram::BucketBoundaries bounds(durationBuckets.begin(), durationBuckets.end());
    all.runDurations.Add(labels, bounds).Observe(std::chrono::duration<double>(took).count());
}

void countWhisperQueueFull() { counted().queueFull.Increment(); }
void countSynthesisQueueFull() { counted().synthesisQueueFull.Increment(); }

void countWyomingEvent(std::string_view type) {
    auto known = std::ranges::find(wyomingEventTypes, type);
    counted().wyomingEventCounts[static_cast<std::size_t>(known - wyomingEventTypes.begin())]->Increment();
}

void countWhisperModelLoad(std::chrono::nanoseconds took) {
    counted().whisperModelLoads.Observe(std::chrono::duration<double>(took).count());
}

void countRealtimeSession() { counted().realtimeSessions.Increment(); }

void countRealtimeTurn(std::chrono::nanoseconds latency) {
    counted().realtimeTurnLatency.Observe(std::chrono::duration<double>(latency).count());
}

void countUploadedBytes(std::uint64_t bytes) { counted().uploadedBytes.Increment(static_cast<double>(bytes)); }

void countTranscribedSeconds(double seconds) {
    if (seconds > 0) counted().transcribedSeconds.Increment(seconds);
}

void countSynthesizedText(std::string_view text) {
    // Every byte but UTF-8's continuation bytes starts a code point.
    auto characters = std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    counted().synthesizedCharacters.Increment(static_cast<double>(characters));
}

std::string exposition(const std::vector<GaugeFamily>& extra) {
    std::vector<prometheus::MetricFamily> families = counted().registry.Collect();
    for (auto& family : requestFamilies()) families.push_back(std::move(family));
    for (auto& family : processFamilies()) families.push_back(std::move(family));
    families.push_back(buildInfo());
    for (const GaugeFamily& gauges : extra) families.push_back(familyOf(gauges));
    return prometheus::TextSerializer().Serialize(families);
}

}  // namespace zorvane::platform::metrics
