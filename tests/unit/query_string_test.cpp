#include "platform/formats/query_string.h"

#include <gtest/gtest.h>

namespace zorvane::platform {
namespace {

struct QueryCase {
    std::string_view raw;
    std::optional<FormValues> expected;  // nullopt: the parse fails
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << '"' << c.raw << '"'; }

class QueryStringTest : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryStringTest, ParsesOrFails) {
    const QueryCase& c = GetParam();
    auto parsed = parseQuery(c.raw);
    if (!c.expected) {
        EXPECT_FALSE(parsed) << c.raw;
        return;
    }
    ASSERT_TRUE(parsed) << c.raw << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, *c.expected) << c.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryStringTest,
    testing::Values(QueryCase{"", FormValues{}},
                    QueryCase{"language=de+AT", FormValues{{"language", "de AT"}}},
                    QueryCase{"%41%62=%2b%2F", FormValues{{"Ab", "+/"}}},
                    QueryCase{"a=1&a=2", FormValues{{"a", "1"}, {"a", "2"}}},
                    QueryCase{"=x", FormValues{{"", "x"}}},
                    QueryCase{"k", FormValues{{"k", ""}}},
                    QueryCase{"&&k=&x=a=b&", FormValues{{"k", ""}, {"x", "a=b"}}},
                    QueryCase{"nul=%00", FormValues{{"nul", std::string(1, '\0')}}},
                    QueryCase{"a=%zz", std::nullopt},
                    QueryCase{"a=%4", std::nullopt},
                    QueryCase{"a=%", std::nullopt},
                    QueryCase{"%g1=a", std::nullopt},
                    QueryCase{"a;b", std::nullopt},
                    QueryCase{"ok=1&a=b;c", std::nullopt}));

TEST(QueryStringFirstValue, ReturnsTheFirstGivenValueEvenWhenEmpty) {
    FormValues values{{"language", ""}, {"language", "de"}, {"model", "base"}};
    EXPECT_EQ(firstValue(values, "language"), "");
    EXPECT_EQ(firstValue(values, "model"), "base");
    EXPECT_EQ(firstValue(values, "Model"), std::nullopt);
}

}  // namespace
}  // namespace zorvane::platform
