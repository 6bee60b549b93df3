#include "platform/error.h"

#include <gtest/gtest.h>

using zorvane::platform::Error;
using zorvane::platform::ErrorKind;

// A reply is chosen by the kind of what failed, however many steps wrapped it on the way up.
TEST(Error, WrappingKeepsTheKindUnlessAnotherIsGiven) {
    const ErrorKind kinds[] = {ErrorKind::failed, ErrorKind::tooLarge, ErrorKind::unreadable, ErrorKind::notFound};
    for (ErrorKind kind : kinds) {
        Error wrapped = Error::wrap("outer", Error::wrap("inner", Error(kind, "exit status 1")));
        EXPECT_EQ(wrapped.kind(), kind);
        EXPECT_EQ(wrapped.message(), "outer: inner: exit status 1");
        ASSERT_NE(wrapped.cause(), nullptr);
        EXPECT_EQ(wrapped.cause()->message(), "inner: exit status 1");

        Error rekinded = Error(ErrorKind::busy, "full", std::move(wrapped));
        EXPECT_EQ(rekinded.kind(), ErrorKind::busy);
        EXPECT_EQ(rekinded.cause()->kind(), kind);
        EXPECT_EQ(std::move(rekinded).withKind(ErrorKind::badInput).kind(), ErrorKind::badInput);
    }
    EXPECT_EQ(Error("plain").kind(), ErrorKind::failed);
}
