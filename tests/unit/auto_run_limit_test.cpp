#include "service/auto_run_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "temp_paths.h"

namespace {

using zorvane::AutoRuns;
using zorvane::autoRuns;
using zorvane::WhisperEngine;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;
constexpr std::uint64_t smallModel = 488 * MiB;

TEST(AutoRuns, TheSmallerOfCoresAndMemoryDecides) {
    AutoRuns roomy = autoRuns(15, 64 * GiB, smallModel, WhisperEngine::program);
    EXPECT_EQ(roomy.runs, 4u);
    EXPECT_EQ(roomy.byCores, 4u);
    EXPECT_GT(roomy.byMemory.value_or(0), 4u);
    EXPECT_EQ(zorvane::describe(roomy),
              "(auto: 由核心数决定，核心允许 4，内存允许 " + std::to_string(*roomy.byMemory) + ")");

    AutoRuns tight = autoRuns(15, 2 * GiB, smallModel, WhisperEngine::program);
    EXPECT_EQ(tight.runs, 2u) << "a small-size program run takes about 750 MB";
    EXPECT_EQ(zorvane::describe(tight), "(auto: 由内存决定，核心允许 4，内存允许 2)");

    EXPECT_EQ(autoRuns(15, 256 * MiB, smallModel, WhisperEngine::program).runs, 1u) << "at least one";
    EXPECT_EQ(autoRuns(15, 256 * MiB, smallModel, WhisperEngine::library).runs, 1u) << "at least one";
}

TEST(AutoRuns, TheLibraryWeighsOneModelAndAStatePerRun) {
    // Beside its one copy of the model, a state is about a third of a program process.
    unsigned program = zorvane::runsMemoryHolds(8 * GiB, smallModel, WhisperEngine::program);
    unsigned library = zorvane::runsMemoryHolds(8 * GiB, smallModel, WhisperEngine::library);
    EXPECT_GE(library, 2 * program);
    EXPECT_LE(library, 4 * program);
    EXPECT_GT(zorvane::runsMemoryHolds(8 * GiB, 75 * MiB, WhisperEngine::program), 3 * program)
        << "a smaller model leaves room for more runs";
}

TEST(AutoRuns, WithoutAModelOrAFigureForMemoryTheCoresDecide) {
    for (auto [memory, model] : {std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>{GiB, {}},
                                 {{}, smallModel}}) {
        AutoRuns decided = autoRuns(15, memory, model, WhisperEngine::program);
        EXPECT_EQ(decided.runs, 4u);
        EXPECT_EQ(decided.byMemory, std::nullopt);
        EXPECT_EQ(zorvane::describe(decided), "(auto: 由核心数决定，核心允许 4，内存未计入)");
    }
}

// The limit follows the model file: placed, grown, removed.
TEST(AutoRunLimit, TheNextTranscriptionWeighsTheModelAsItIsNow) {
    std::filesystem::path dir = makeTempDir("zorvane-auto-limit");
    std::filesystem::path model = dir / "model.bin";
    zorvane::AutoRunLimit automatic(model.string(), WhisperEngine::program, 16, 2 * GiB);
    zorvane::RunLimit limit(automatic.decided().runs);
    EXPECT_EQ(limit.limit(), 4u) << "no model yet: the cores decide";

    std::ofstream{model};
    std::filesystem::resize_file(model, smallModel);
    automatic.follow(limit);
    EXPECT_EQ(limit.limit(), 2u);
    EXPECT_EQ(automatic.decided().byMemory, std::optional<unsigned>(2));

    std::filesystem::resize_file(model, 75 * MiB);
    automatic.follow(limit);
    EXPECT_EQ(limit.limit(), 4u);

    std::filesystem::resize_file(model, smallModel);
    automatic.follow(limit);
    std::filesystem::remove(model);
    automatic.follow(limit);
    EXPECT_EQ(limit.limit(), 4u) << "a model removed leaves the cores to decide";
    std::filesystem::remove_all(dir);
}

}  // namespace
