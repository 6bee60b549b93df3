#include "platform/os/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using zorvane::platform::formatLogLine;

namespace {

class LoggerInUtc : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST_F(LoggerInUtc, LineHasDateTimeShortFileLineAndMessage) {
    // 2026-03-04 05:06:07 UTC
    EXPECT_EQ(formatLogLine(1772600767, "/a/b/src/main.cpp", 42, "hello"), "2026/03/04 05:06:07 main.cpp:42: hello\n");
}

TEST_F(LoggerInUtc, MessageEndingInLineFeedGetsNoSecond) {
    EXPECT_EQ(formatLogLine(0, "x.cpp", 7, "two\nlines\n"), "1970/01/01 00:00:00 x.cpp:7: two\nlines\n");
}

TEST_F(LoggerInUtc, FileWithoutDirectoryIsKept) {
    EXPECT_EQ(formatLogLine(0, "main.cpp", 1, ""), "1970/01/01 00:00:00 main.cpp:1: \n");
}
