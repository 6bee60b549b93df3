#include "platform/formats/constant_time.h"

#include <gtest/gtest.h>

using zorvane::platform::equalInConstantTime;

TEST(ConstantTime, EqualOnlyWhenEveryByteAndTheLengthMatch) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"Bearer k3y", "Bearer k3y", true},  {"", "", true},
        {"Bearer k3z", "Bearer k3y", false}, {"Bearer k3", "Bearer k3y", false},
        {"Bearer k3y ", "Bearer k3y", false}, {"", "Bearer k3y", false},
        {"bearer k3y", "Bearer k3y", false}, {std::string("Bearer k3y\0", 11), "Bearer k3y", false},
    };
    for (const auto& [given, expected, equal] : cases) EXPECT_EQ(equalInConstantTime(given, expected), equal) << given;
}
