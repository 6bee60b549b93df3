#include "platform/http/serving/request_target.h"

#include <gtest/gtest.h>

using namespace zorvane::platform;

TEST(RequestTarget, SplitsPathAndQueryOfOriginAndAbsoluteForms) {
    struct Case {
        std::string_view target, path, rawQuery;
    };
    const Case cases[] = {
        {"/api/v1/health", "/api/v1/health", ""},
        {"/a%20b?x=%20&y", "/a b", "x=%20&y"},
        {"/%2F", "//", ""},
        {"/?", "/", ""},
        {"http://host:8093/p/q?r", "/p/q", "r"},
        {"https://host", "/", ""},
        {"HTTP://host/api/v1/health", "/api/v1/health", ""},
        {"http://host?x=1", "/", "x=1"},
    };
    for (const auto& [target, path, rawQuery] : cases) {
        auto parsed = parseRequestTarget(target);
        ASSERT_TRUE(parsed.has_value()) << target;
        EXPECT_EQ(parsed->path, path) << target;
        EXPECT_EQ(parsed->rawQuery, rawQuery) << target;
    }
}

TEST(RequestTarget, RefusesOtherFormsAndBadEscapes) {
    for (std::string_view target : {"", "*", "api/v1/health", "httpx://host/a", "/%zz", "/%4"})
        EXPECT_FALSE(parseRequestTarget(target).has_value()) << target;
}
