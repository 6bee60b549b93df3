#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/metrics/families.h"
#include "platform/metrics/metrics.h"

namespace zorvane::platform::metrics {
namespace {

constexpr std::size_t bucketCount = durationBuckets.size() + 1;  // the last one has no bound

constexpr std::array<std::int64_t, durationBuckets.size()> bucketNanoseconds = [] {
    std::array<std::int64_t, durationBuckets.size()> bounds{};
    for (std::size_t i = 0; i < bounds.size(); ++i) bounds[i] = static_cast<std::int64_t>(durationBuckets[i] * 1e9);
    return bounds;
}();

// A client may send any token as its method; only the usual ones become labels.
std::string_view methodLabel(std::string_view method) {
    static constexpr std::string_view known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    auto found = std::ranges::find(known, method);
    return found == std::end(known) ? std::string_view("other") : *found;
}

struct RequestKey {
    std::string route;
    std::string_view method;  // one of methodLabel's
    int status;
    auto operator<=>(const RequestKey&) const = default;
};

struct RequestKeyView {
    std::string_view route;
    std::string_view method;
    int status;
};

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const RequestKeyView& key) const {
        std::size_t hash = std::hash<std::string_view>{}(key.route);
        hash = hash * 31 + std::hash<std::string_view>{}(key.method);
        return hash * 31 + static_cast<std::size_t>(key.status);
    }
    std::size_t operator()(const RequestKey& key) const { return (*this)(RequestKeyView{key.route, key.method, key.status}); }
};

struct KeyEqual {
    using is_transparent = void;
    static RequestKeyView view(const RequestKey& key) { return {key.route, key.method, key.status}; }
    static RequestKeyView view(const RequestKeyView& key) { return key; }
    bool operator()(const auto& a, const auto& b) const {
        RequestKeyView x = view(a), y = view(b);
        return x.status == y.status && x.method == y.method && x.route == y.route;
    }
};

// Written only by the thread that owns the shard, so a relaxed load and store is enough;
// the scraper reads them at any time.
void bump(std::atomic<std::uint64_t>& counter, std::uint64_t by) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

struct RequestCell {
    std::array<std::atomic<std::uint64_t>, bucketCount> buckets{};
    std::atomic<std::uint64_t> sumNanoseconds{0};
};

struct RequestTotals {
    std::array<std::uint64_t, bucketCount> buckets{};
    std::uint64_t sumNanoseconds = 0;

    void add(const RequestCell& cell) {
        for (std::size_t i = 0; i < bucketCount; ++i) buckets[i] += cell.buckets[i].load(std::memory_order_relaxed);
        sumNanoseconds += cell.sumNanoseconds.load(std::memory_order_relaxed);
    }
    void add(const RequestTotals& other) {
        for (std::size_t i = 0; i < bucketCount; ++i) buckets[i] += other.buckets[i];
        sumNanoseconds += other.sumNanoseconds;
    }
};

struct Shard {
    // Held by the owner while it adds a cell and by the scraper while it reads them.
    std::mutex cellsChanging;
    std::unordered_map<RequestKey, RequestCell, KeyHash, KeyEqual> cells;
    std::array<std::atomic<std::int64_t>, levelCount> levels{};
};

using Totals = std::map<RequestKey, RequestTotals>;

// Every thread's shard while it runs; what a thread counted stays in `retired` when it ends.
struct Shards {
    std::mutex mutex;
    std::vector<Shard*> live;
    Totals retired;
    std::array<std::int64_t, levelCount> retiredLevels{};

    void addInto(Totals& totals, std::array<std::int64_t, levelCount>& levels, Shard& shard) {
        std::lock_guard lock(shard.cellsChanging);
        for (const auto& [key, cell] : shard.cells) totals[key].add(cell);
        for (std::size_t i = 0; i < levelCount; ++i) levels[i] += shard.levels[i].load(std::memory_order_relaxed);
    }
};

// Never destroyed: threads may still count while the process ends.
Shards& shards() {
    static auto* all = new Shards;
    return *all;
}

struct ShardOwner {
    Shard shard;
    ShardOwner() {
        std::lock_guard lock(shards().mutex);
        shards().live.push_back(&shard);
    }
    ~ShardOwner() {
        Shards& all = shards();
        std::lock_guard lock(all.mutex);
        all.addInto(all.retired, all.retiredLevels, shard);
        std::erase(all.live, &shard);
    }
};

Shard& ownShard() {
    thread_local ShardOwner owner;
    return owner.shard;
}

void changeLevel(Level level, std::int64_t by) {
    auto& value = ownShard().levels[static_cast<std::size_t>(level)];
    value.store(value.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

std::size_t bucketOf(std::int64_t nanoseconds) {
    return static_cast<std::size_t>(std::ranges::lower_bound(bucketNanoseconds, nanoseconds) -
                                    bucketNanoseconds.begin());
}

prometheus::ClientMetric::Histogram histogramOf(const RequestTotals& totals) {
    prometheus::ClientMetric::Histogram histogram;
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bucketCount; ++i) {
        cumulative += totals.buckets[i];
        double bound = i < durationBuckets.size() ? durationBuckets[i] : std::numeric_limits<double>::infinity();
        histogram.bucket.push_back({cumulative, bound});
    }
    histogram.sample_count = cumulative;
    histogram.sample_sum = static_cast<double>(totals.sumNanoseconds) / 1e9;
    return histogram;
}

}  // namespace

Held::Held(Level level) : level_(level) { changeLevel(level_, 1); }

Held::~Held() {
    if (held_) changeLevel(level_, -1);
}

void countRequest(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds took) {
    Shard& shard = ownShard();
    RequestKeyView key{route, methodLabel(method), status};
    auto cell = shard.cells.find(key);
    if (cell == shard.cells.end()) {
        std::lock_guard lock(shard.cellsChanging);
        cell = shard.cells
                   .emplace(std::piecewise_construct, std::forward_as_tuple(std::string(route), key.method, status),
                            std::forward_as_tuple())
                   .first;
    }
    std::int64_t nanoseconds = std::max<std::int64_t>(took.count(), 0);
    bump(cell->second.buckets[bucketOf(nanoseconds)], 1);
    bump(cell->second.sumNanoseconds, static_cast<std::uint64_t>(nanoseconds));
}

std::vector<prometheus::MetricFamily> requestFamilies() {
    Totals totals;
    std::array<std::int64_t, levelCount> levels{};
    {
        Shards& all = shards();
        std::lock_guard lock(all.mutex);
        for (const auto& [key, retired] : all.retired) totals[key].add(retired);
        levels = all.retiredLevels;
        for (Shard* shard : all.live) all.addInto(totals, levels, *shard);
    }

    prometheus::MetricFamily requests{"zorvane_http_requests_total",
                                      "HTTP requests answered, by route pattern, method and status code.",
                                      prometheus::MetricType::Counter, {}};
    prometheus::MetricFamily durations{"zorvane_http_request_duration_seconds",
                                       "Time taken to handle requests, by route pattern, method and status code.",
                                       prometheus::MetricType::Histogram, {}};
    for (const auto& [key, counted] : totals) {
        prometheus::ClientMetric metric;
        metric.label = {{"method", std::string(key.method)}, {"route", key.route}, {"status", std::to_string(key.status)}};
        metric.histogram = histogramOf(counted);
        metric.counter.value = static_cast<double>(metric.histogram.sample_count);
        requests.metric.push_back(metric);
        durations.metric.push_back(std::move(metric));
    }

    auto level = [&](Level which) { return static_cast<double>(levels[static_cast<std::size_t>(which)]); };
    return {std::move(requests), std::move(durations),
            gaugeOf("zorvane_http_open_connections", "Client connections open now.", level(Level::openConnections)),
            gaugeOf("zorvane_http_requests_in_flight", "Requests being handled now.", level(Level::requestsInFlight)),
            gaugeOf("zorvane_whisper_running", "Whisper runs that hold a place now.", level(Level::whisperRunning)),
            gaugeOf("zorvane_whisper_waiting", "Transcriptions waiting for their turn under the run limit.",
                    level(Level::whisperWaiting)),
            gaugeOf("zorvane_tts_running", "Syntheses that hold a place now.", level(Level::synthesisRunning)),
            gaugeOf("zorvane_tts_waiting", "Syntheses waiting for their turn under the run limit.",
                    level(Level::synthesisWaiting)),
            gaugeOf("zorvane_wyoming_open_connections", "Wyoming client connections open now.",
                    level(Level::wyomingOpenConnections)),
            gaugeOf("zorvane_realtime_open_sessions", "Live transcription sessions open now.",
                    level(Level::realtimeSessions)),
            gaugeOf("zorvane_whisper_states_in_use", "Runs of the resident engine, each holding a state of its own.",
                    level(Level::whisperStatesInUse))};
}

}  // namespace zorvane::platform::metrics
