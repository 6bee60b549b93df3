#include "platform/os/usable_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_paths.h"

namespace {

using zorvane::platform::availableMemoryOf;
using zorvane::platform::controlGroupMemoryLimit;

TEST(UsableMemory, MemAvailableIsReadInBytes) {
    EXPECT_EQ(availableMemoryOf("MemTotal:       32000000 kB\nMemFree:  1000 kB\nMemAvailable:   20480 kB\n"),
              std::optional<std::uint64_t>(20480 * 1024));
    EXPECT_EQ(availableMemoryOf("MemTotal: 32000000 kB\n"), std::nullopt);
    EXPECT_EQ(availableMemoryOf("MemAvailable: lots\n"), std::nullopt);
    EXPECT_TRUE(zorvane::platform::usableMemory().has_value()) << "this machine's memory could not be read";
}

class ControlGroupLimit : public testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::string& relative, const std::string& text) {
        std::filesystem::path file = root / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::optional<std::uint64_t> limit(const std::string& selfCgroup) {
        return controlGroupMemoryLimit(selfCgroup, root.string());
    }
    std::filesystem::path root = makeTempDir("zorvane-cgroup");
};

// The smallest on the way up counts: a group is held by its parents' limits too.
TEST_F(ControlGroupLimit, TheSmallestLimitOnTheWayUpCounts) {
    write("service.slice/memory.max", "4000\n");
    write("service.slice/zorvane/memory.max", "max\n");
    EXPECT_EQ(limit("0::/service.slice/zorvane\n"), std::optional<std::uint64_t>(4000));
    write("service.slice/zorvane/memory.max", "3000\n");
    EXPECT_EQ(limit("0::/service.slice/zorvane\n"), std::optional<std::uint64_t>(3000));
}

TEST_F(ControlGroupLimit, VersionOneGroupsAndTheirNoLimitAreRead) {
    write("memory/memory.limit_in_bytes", "9223372036854771712\n");
    write("memory/jobs/memory.limit_in_bytes", "5000\n");
    write("memory/jobs/one/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(limit("4:memory:/jobs/one\n3:cpu,cpuacct:/\n0::/\n"), std::optional<std::uint64_t>(5000));
    EXPECT_EQ(limit("5:cpuset,memory:/\n"), std::nullopt) << "the root's near-2^63 means no limit";
}

TEST_F(ControlGroupLimit, NoGroupOrNoFileIsNoLimit) {
    EXPECT_EQ(limit(""), std::nullopt);
    EXPECT_EQ(limit("0::/\n"), std::nullopt);
    EXPECT_EQ(limit("2:cpu:/x\n"), std::nullopt);
    write("memory.max", "max\n");
    EXPECT_EQ(limit("0::/\n"), std::nullopt);
    write("memory.max", "1024\n");
    EXPECT_EQ(limit("0::/\n"), std::optional<std::uint64_t>(1024)) << "a container sees its own group as the root";
}

}  // namespace
