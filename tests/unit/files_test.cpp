#include "platform/os/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "temp_paths.h"

namespace {

namespace fs = std::filesystem;
using zorvane::platform::pathExists;
using zorvane::platform::readWholeFile;
using zorvane::platform::RemoveOnExit;
using zorvane::platform::TempFile;

class Files : public testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("zorvane-files");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(Files, TempFileNamesAreUniqueAndPrivate) {
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        auto file = TempFile::create(root_.string(), "tavrin-stt-*.mp3");
        ASSERT_TRUE(file.has_value()) << file.error().message();
        std::string name = fs::path(file->path()).filename().string();
        EXPECT_TRUE(name.starts_with("tavrin-stt-")) << name;
        EXPECT_TRUE(name.ends_with(".mp3")) << name;
        EXPECT_GE(name.size(), std::string("tavrin-stt-.mp3").size() + 10) << name;
        EXPECT_TRUE(names.insert(name).second) << name;

        struct stat status;
        ASSERT_EQ(::stat(file->path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST_F(Files, PatternWithoutStarGetsTheRandomPartAppended) {
    auto file = TempFile::create(root_.string(), "upload-");
    ASSERT_TRUE(file.has_value()) << file.error().message();
    std::string name = fs::path(file->path()).filename().string();
    EXPECT_TRUE(name.starts_with("upload-")) << name;
    EXPECT_GE(name.size(), std::string("upload-").size() + 10) << name;
}

TEST_F(Files, WrittenBytesReadBackWhole) {
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);

    auto file = TempFile::create(root_.string(), "blob-*");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->writeAll(content));
    file->close();
    file->close();

    auto read = readWholeFile(file->path());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_TRUE(*read == content);
}

TEST_F(Files, MovedFromTempFileIsClosed) {
    auto file = TempFile::create(root_.string(), "moved-*");
    ASSERT_TRUE(file.has_value());
    TempFile moved(std::move(*file));
    EXPECT_FALSE(file->writeAll("x"));
    EXPECT_TRUE(moved.writeAll("x"));
}

TEST_F(Files, CreateInMissingDirectoryNamesThePath) {
    std::string missing = (root_ / "absent").string();
    auto file = TempFile::create(missing, "x-*");
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(file.error().message().starts_with("open " + missing + "/x-")) << file.error().message();
    EXPECT_TRUE(file.error().message().ends_with(": No such file or directory")) << file.error().message();
}

TEST_F(Files, RemoveOnExitRemovesAtScopeEnd) {
    std::string path;
    {
        auto file = TempFile::create(root_.string(), "scoped-*");
        ASSERT_TRUE(file.has_value());
        path = file->path();
        RemoveOnExit removal(path);
        EXPECT_TRUE(pathExists(path));
    }
    EXPECT_FALSE(pathExists(path));
}

TEST_F(Files, ReadingAMissingFileFails) {
    std::string missing = (root_ / "missing.wav").string();
    auto read = readWholeFile(missing);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "open " + missing + ": No such file or directory");
}

TEST_F(Files, PathExistsFollowsLinks) {
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    EXPECT_TRUE(pathExists(root_.string()));
    EXPECT_FALSE(pathExists((root_ / "dangling").string()));
    EXPECT_FALSE(pathExists((root_ / "nowhere").string()));
}

}  // namespace
