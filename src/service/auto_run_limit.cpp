#include "service/auto_run_limit.h"

#include <algorithm>
#include <utility>

#include "platform/os/files.h"
#include "platform/os/logger.h"

namespace zorvane {
namespace {

// What one more run takes, a fixed part and a part per byte of the model file, fitted to
// the peaks measured with generated models of the tiny, base and small sizes
// (bench/run_memory.py): a whisper program process, or one state of the resident engine.
struct RunMemory {
    double fixedBytes;
    double perModelByte;
};

constexpr double mebibyte = 1024.0 * 1024.0;

RunMemory runMemory(WhisperEngine engine) {
    switch (engine) {
        case WhisperEngine::library: return {.fixedBytes = 54 * mebibyte, .perModelByte = 0.46};
        case WhisperEngine::program: break;
    }
    return {.fixedBytes = 71 * mebibyte, .perModelByte = 1.46};
}

std::optional<std::uint64_t> sizeOf(const std::string& path) {
    auto file = platform::fileIdentity(path);
    if (!file) return std::nullopt;
    return file->size;
}

}  // namespace

unsigned runsMemoryHolds(std::uint64_t memory, std::uint64_t modelBytes, WhisperEngine engine) {
    RunMemory need = runMemory(engine);
    double left = static_cast<double>(memory);
    // The library's one copy of the model is there whatever the runs.
    if (engine == WhisperEngine::library) left -= static_cast<double>(modelBytes);
    double runs = left / (need.fixedBytes + need.perModelByte * static_cast<double>(modelBytes));
    return runs < 1 ? 1u : static_cast<unsigned>(std::min(runs, 1e6));
}

AutoRuns autoRuns(unsigned cores, std::optional<std::uint64_t> memory, std::optional<std::uint64_t> modelBytes,
                  WhisperEngine engine) {
    AutoRuns decided{.runs = quarterOfCores(cores), .byCores = quarterOfCores(cores), .byMemory = std::nullopt};
    if (memory && modelBytes) {
        decided.byMemory = runsMemoryHolds(*memory, *modelBytes, engine);
        decided.runs = std::min(decided.runs, *decided.byMemory);
    }
    return decided;
}

std::string describe(const AutoRuns& decided) {
    std::string byCores = "核心允许 " + std::to_string(decided.byCores);
    if (!decided.byMemory) return "(auto: 由核心数决定，" + byCores + "，内存未计入)";
    return std::string("(auto: 由") + (*decided.byMemory < decided.byCores ? "内存" : "核心数") + "决定，" + byCores +
           "，内存允许 " + std::to_string(*decided.byMemory) + ")";
}

AutoRunLimit::AutoRunLimit(std::string modelPath, WhisperEngine engine, unsigned cores,
                           std::optional<std::uint64_t> memory)
    : modelPath_(std::move(modelPath)), engine_(engine), cores_(cores), memory_(memory),
      modelBytes_(sizeOf(modelPath_)), decided_(decide(modelBytes_)) {}

AutoRuns AutoRunLimit::decide(std::optional<std::uint64_t> modelBytes) const {
    return autoRuns(cores_, memory_, modelBytes, engine_);
}

AutoRuns AutoRunLimit::decided() const {
    std::lock_guard lock(mutex_);
    return decided_;
}

void AutoRunLimit::follow(RunLimit& limit) {
    auto modelBytes = sizeOf(modelPath_);
    std::lock_guard lock(mutex_);
    if (modelBytes == modelBytes_) return;
    modelBytes_ = modelBytes;
    AutoRuns before = std::exchange(decided_, decide(modelBytes));
    if (decided_.runs == before.runs) return;
    limit.setLimit(decided_.runs);
    platform::log("识别并发上限改为 " + std::to_string(decided_.runs) + " " + describe(decided_));
}

}  // namespace zorvane
