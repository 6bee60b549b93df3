#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "service/tts_service.h"
#include "temp_paths.h"

inline std::set<std::string> ttsTempFiles() { return tmpFilesStartingWith("tavrin-tts-"); }

// Each case sees only the programs it installs: PATH is one fresh directory of symbolic links.
class TTSPrograms : public testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("zorvane-tts-test");
        ASSERT_FALSE(root_.empty());
        std::filesystem::create_directory(bin());
        if (const char* path = ::getenv("PATH")) savedPath_ = path;
        ::setenv("PATH", bin().c_str(), 1);
        ::setenv("FAKE_EDGE_TTS_LOG", logPath().c_str(), 1);
        ::unsetenv("FAKE_EDGE_TTS_MODE");
    }

    void TearDown() override {
        if (savedPath_)
            ::setenv("PATH", savedPath_->c_str(), 1);
        else
            ::unsetenv("PATH");
        ::unsetenv("FAKE_EDGE_TTS_LOG");
        ::unsetenv("FAKE_EDGE_TTS_MODE");
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path bin() const { return root_ / "bin"; }
    std::string logPath() const { return (root_ / "edge-tts.log").string(); }

    void usePrograms(bool edgeTTS, bool espeak) {
        for (const auto& entry : std::filesystem::directory_iterator(bin())) std::filesystem::remove(entry.path());
        if (edgeTTS) std::filesystem::create_symlink(ZORVANE_TEST_SOURCE_DIR "/fixtures/edge-tts", bin() / "edge-tts");
        if (espeak) std::filesystem::create_symlink("/usr/bin/espeak-ng", bin() / "espeak-ng");
    }

    // The argument lists the edge-tts stand-in was started with since the last call.
    std::vector<std::vector<std::string>> takeEdgeTTSRuns() {
        std::vector<std::vector<std::string>> runs;
        auto log = zorvane::platform::readWholeFile(logPath());
        if (!log) return runs;
        std::istringstream lines(*log);
        std::vector<std::string> args;
        for (std::string line; std::getline(lines, line);) {
            if (line == "--end--") {
                runs.push_back(std::move(args));
                args.clear();
            } else {
                args.push_back(line);
            }
        }
        std::filesystem::remove(logPath());
        return runs;
    }

    // Synthesizes and checks that the call left no temporary file behind.
    zorvane::platform::Result<zorvane::SynthesisResult> synthesize(const std::string& text,
                                                                   const std::string& voice = "",
                                                                   const std::string& rate = "") {
        auto before = ttsTempFiles();
        zorvane::TTSService service;
        auto result = service.Synthesize(*service.JoinSynthesisLine(), text, voice, rate);
        auto after = ttsTempFiles();
        std::vector<std::string> left;
        std::ranges::set_difference(after, before, std::back_inserter(left));
        EXPECT_EQ(left, std::vector<std::string>{}) << "text: " << text;
        return result;
    }

    std::filesystem::path root_;
    std::optional<std::string> savedPath_;
};
