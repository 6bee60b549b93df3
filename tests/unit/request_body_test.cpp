#include <gtest/gtest.h>

#include "fake_request.h"

using namespace zorvane::platform;

TEST(RequestBody, TheCapLetsExactlyTheLimitThroughAndFailsOneByteMore) {
    for (bool announced : {true, false}) {
        for (std::size_t size : {0, 1, 4095, 4096}) {
            StringBody body(std::string(size, 'x'), 1000, announced);
            Request request("POST", "/", "", {}, body);
            request.limitBody(4096);
            auto whole = request.readWholeBody();
            ASSERT_TRUE(whole) << size;
            EXPECT_EQ(whole->size(), size);
            EXPECT_FALSE(request.bodyLimitExceeded());
        }
        StringBody body(std::string(4097, 'x'), 1000, announced);
        Request request("POST", "/", "", {}, body);
        request.limitBody(4096);
        EXPECT_FALSE(request.readWholeBody());
        EXPECT_TRUE(request.bodyLimitExceeded());
        EXPECT_EQ(body.consumed(), announced ? 0u : 4097u) << "an announced length over the limit is not read";
    }
}

TEST(RequestBody, HeadersMatchWithoutRegardToCase) {
    StringBody body("");
    Request request("GET", "/", "", {{"Content-Type", "a"}, {"content-type", "b"}}, body);
    EXPECT_EQ(request.header("CONTENT-TYPE"), "a");
    EXPECT_FALSE(request.header("Expect"));
}
