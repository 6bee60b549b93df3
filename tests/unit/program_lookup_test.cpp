#include "platform/os/program_lookup.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_paths.h"

namespace {

namespace fs = std::filesystem;
using zorvane::platform::findProgram;

// Lays out, in a fresh directory:
//   good/tool      executable
//   plain/tool     not executable
//   folder/tool/   a directory
//   second/tool    executable
class FindProgram : public testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("zorvane-lookup");
        ASSERT_FALSE(root_.empty());
        makeFile("good", 0755);
        makeFile("plain", 0644);
        fs::create_directories(root_ / "folder" / "tool");
        makeFile("second", 0755);

        if (const char* path = ::getenv("PATH")) savedPath_ = path;
    }

    void TearDown() override {
        if (savedPath_)
            ::setenv("PATH", savedPath_->c_str(), 1);
        else
            ::unsetenv("PATH");
        fs::remove_all(root_);
    }

    std::string dir(const char* name) const { return (root_ / name).string(); }

    void makeFile(const char* directory, mode_t mode) {
        fs::create_directories(root_ / directory);
        fs::path file = root_ / directory / "tool";
        std::ofstream(file) << "#!/bin/sh\n";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }

    fs::path root_;
    std::optional<std::string> savedPath_;
};

TEST_F(FindProgram, FirstUsableEntryWins) {
    struct Case {
        std::string path;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {dir("good"), dir("good") + "/tool"},
        {dir("good") + ":" + dir("second"), dir("good") + "/tool"},
        {dir("second") + ":" + dir("good"), dir("second") + "/tool"},
        {dir("plain") + ":" + dir("folder") + ":" + dir("second"), dir("second") + "/tool"},
        {dir("plain"), std::nullopt},
        {dir("folder"), std::nullopt},
        {"", std::nullopt},
        {":::", std::nullopt},
    };
    for (const auto& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(findProgram("tool"), c.found) << "PATH=" << c.path;
    }
}

TEST_F(FindProgram, AFirstMatchThroughARelativeEntryIsNoMatch) {
    ASSERT_EQ(::chdir(dir("good").c_str()), 0);
    fs::create_directories(root_ / "good" / "rel");
    fs::copy_file(root_ / "good" / "tool", root_ / "good" / "rel" / "tool");

    for (const std::string& path : std::vector<std::string>{".", "rel", ":", "./", ".:" + dir("second"), "rel:" + dir("second"),
                             ":" + dir("second"), dir("plain") + "::" + dir("second")}) {
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(findProgram("tool"), std::nullopt) << "PATH=" << path;
    }
    // A relative entry that holds no match is passed over.
    ::setenv("PATH", ("missing:" + dir("second")).c_str(), 1);
    EXPECT_EQ(findProgram("tool"), dir("second") + "/tool");
    ::setenv("PATH", (dir("second") + ":.").c_str(), 1);
    EXPECT_EQ(findProgram("tool"), dir("second") + "/tool");

    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FindProgram, UnsetPathFindsNothing) {
    ::unsetenv("PATH");
    EXPECT_EQ(findProgram("sh"), std::nullopt);
}

TEST_F(FindProgram, ReadsPathAtEveryCall) {
    ::setenv("PATH", dir("plain").c_str(), 1);
    EXPECT_EQ(findProgram("tool"), std::nullopt);
    ::setenv("PATH", dir("good").c_str(), 1);
    EXPECT_EQ(findProgram("tool"), dir("good") + "/tool");
}

}  // namespace
