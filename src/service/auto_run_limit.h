#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "service/run_limit.h"

namespace zorvane {

// What WHISPER_MAX_CONCURRENCY=auto allows and why: the smaller of a quarter of the cores and
// the runs of the model that fit in memory, at least 1. Memory does not count when it cannot be
// read or the model file is missing.
struct AutoRuns {
    unsigned runs;
    unsigned byCores;
    std::optional<unsigned> byMemory;
};

// The runs of a model of `modelBytes` that `memory` holds: what one more run takes, measured
// against the model file's size, is a program process for the program and a state beside the
// one shared model for the library.
unsigned runsMemoryHolds(std::uint64_t memory, std::uint64_t modelBytes, WhisperEngine engine);

AutoRuns autoRuns(unsigned cores, std::optional<std::uint64_t> memory, std::optional<std::uint64_t> modelBytes,
                  WhisperEngine engine);

// "(auto: 由内存决定，核心允许 4，内存允许 2)", as the start-up line gives it.
std::string describe(const AutoRuns& decided);

// Keeps a run limit set by "auto" in step with the model file: a model placed or changed is
// weighed again by the next transcription, against the memory there was at start-up.
class AutoRunLimit {
public:
    AutoRunLimit(std::string modelPath, WhisperEngine engine, unsigned cores, std::optional<std::uint64_t> memory);

    // The decision for the model file as it was at the last look.
    AutoRuns decided() const;
    // Sets `limit` to the decision when the model file's size has changed since the last look,
    // and logs the new figure when it differs.
    void follow(RunLimit& limit);

private:
    AutoRuns decide(std::optional<std::uint64_t> modelBytes) const;

    const std::string modelPath_;
    const WhisperEngine engine_;
    const unsigned cores_;
    const std::optional<std::uint64_t> memory_;
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> modelBytes_;
    AutoRuns decided_;
};

}  // namespace zorvane
