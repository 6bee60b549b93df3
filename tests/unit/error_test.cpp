#include "platform/error.h"

#include <gtest/gtest.h>

using zorvane::platform::Error;

TEST(Error, WrapJoinsMessagesAndKeepsTheCause) {
    Error cause("exit status 1");
    Error wrapped = Error::wrap("whisper 转录失败", cause);
    EXPECT_EQ(wrapped.message(), "whisper 转录失败: exit status 1");
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->message(), "exit status 1");
}
