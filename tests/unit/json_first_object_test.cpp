#include "platform/formats/json_first_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

namespace {

using zorvane::platform::JsonObjectReader;

bool isText(std::string_view key) { return key == "text"; }

// The outcome as one line: the failure, "null", or the members as key=text pairs.
std::string outcome(JsonObjectReader& reader) {
    auto result = reader.result();
    if (!result) return "error: " + result.error().message();
    if (!*result) return "null";
    std::string members;
    for (const auto& member : **result) members += member.key + "=" + member.text + ";";
    return members;
}

// How much of `body` the reader takes before it decides, fed one byte at a time; the body's
// end is fed only when it has not decided by then.
std::size_t bytesNeeded(JsonObjectReader& reader, std::string_view body) {
    for (std::size_t i = 0; i < body.size(); ++i)
        if (reader.feed(body.substr(i, 1))) return i + 1;
    reader.feed({});
    return body.size();
}

struct Case {
    const char* name;
    std::string body;
    std::size_t needed;  // bytes read before it decides
    std::string outcome;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FirstValue : public testing::TestWithParam<Case> {};

TEST_P(FirstValue, IsDecidedAtTheSameByteHoweverTheBodyArrives) {
    const Case& c = GetParam();
    JsonObjectReader byteByByte(isText);
    EXPECT_EQ(bytesNeeded(byteByByte, c.body), c.needed);
    EXPECT_EQ(outcome(byteByByte), c.outcome);

    JsonObjectReader whole(isText);
    EXPECT_TRUE(whole.feed(c.body) || whole.feed({}));
    EXPECT_EQ(outcome(whole), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstValue,
    testing::Values(
        Case{"ObjectThenMore", R"({"text":"a"} trailing)", 12, "text=a;"},
        Case{"NestedValuesSkipped", R"({"x":[1,{"y":-2.5e3}],"text":"b"})", 33, "text=b;"},
        Case{"ErrorInAnUnwantedMember", R"({"x":[1,{"y":"\q"}]})", 16,
             "error: invalid character 'q' in string escape code at offset 15"},
        Case{"NullAtTheTop", "null{", 4, "null"},
        Case{"BadByteInsideAnObject", R"({"text": x})", 10,
             "error: invalid character 'x' looking for beginning of value at offset 9"},
        Case{"NumberAtTheTop", "12", 1, "error: json: cannot unmarshal number into an object"},
        Case{"EndsTooSoon", R"({"text":"a)", 10, "error: unexpected end of JSON input in string literal"},
        Case{"Empty", "", 0, "error: empty body"}),
    [](const auto& info) { return info.param.name; });

TEST(FirstValue, NothingMoreIsReadOnceDecided) {
    JsonObjectReader reader(isText);
    EXPECT_TRUE(reader.feed(R"({"text":"a"})"));
    EXPECT_TRUE(reader.feed(R"(not looked at)"));
    EXPECT_EQ(outcome(reader), "text=a;");
}

TEST(FirstValue, KeepsOnlyTheWantedMembers) {
    std::string body = R"({"big":[)";
    for (int i = 0; i < 200000; ++i) body += R"("abcd",)";
    body += R"({"deep":)" + std::string(5000, '[') + std::string(5000, ']') + R"(}],"TEXT":"x","s":")" +
            std::string(1 << 20, 'a') + R"(","text":"kept"})";
    auto members = zorvane::platform::readFirstJsonObject(
        [&body, at = std::size_t{0}](std::span<char> into) mutable {
            std::size_t n = std::min(into.size(), body.size() - at);
            body.copy(into.data(), n, at);
            at += n;
            return zorvane::platform::Result<std::size_t>(n);
        },
        isText);
    ASSERT_TRUE(members) << members.error().message();
    ASSERT_TRUE(*members);
    ASSERT_EQ((*members)->size(), 1u);
    EXPECT_EQ((*members)->front().text, "kept");
}

TEST(FirstValue, WithoutWantedKeysFindsOnlyTheEnd) {
    JsonObjectReader reader;
    EXPECT_TRUE(reader.feed(R"({"text":"a","b":[{}]} more)"));
    EXPECT_EQ(outcome(reader), "");
}

}  // namespace
