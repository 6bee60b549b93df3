#include "platform/os/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using zorvane::platform::formatLogLine;

TEST(LoggerInUtc, LineHasDateTimeShortFileLineAndOneLineFeed) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char* title;
        long long seconds;
        const char* file;
        unsigned line;
        const char* message;
        std::string expected;
    };
    const Case cases[] = {
        // 2026-03-04 05:06:07 UTC
        {"the file without its directories", 1772600767, "/a/b/src/main.cpp", 42, "hello",
         "2026/03/04 05:06:07 main.cpp:42: hello\n"},
        {"no second line feed", 0, "x.cpp", 7, "two\nlines\n", "1970/01/01 00:00:00 x.cpp:7: two\nlines\n"},
        {"a file without a directory kept", 0, "main.cpp", 1, "", "1970/01/01 00:00:00 main.cpp:1: \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLogLine(c.seconds, c.file, c.line, c.message), c.expected) << c.title;
}
