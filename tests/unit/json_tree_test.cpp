#include "platform/formats/json_tree.h"

#include <gtest/gtest.h>

#include <string>

using zorvane::platform::parseJsonDocument;

TEST(JsonDocument, ReadsEveryKind) {
    auto doc = parseJsonDocument(R"( {"s": "t\u00e9xt", "n": 4, "f": 0.25, "b": true, "z": null,
                                      "a": [1, "two"], "o": {"k": "v"}, "s": "later"} )");
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(*doc->find("s")->text(), "later");
    EXPECT_EQ(*doc->find("n")->number(), 4.0);
    EXPECT_EQ(*doc->find("f")->number(), 0.25);
    EXPECT_EQ(doc->find("b")->text(), nullptr);
    EXPECT_TRUE(doc->find("z")->isNull());
    ASSERT_EQ(doc->find("a")->elements()->size(), 2u);
    EXPECT_EQ(*doc->find("a")->elements()->at(1).text(), "two");
    EXPECT_EQ(*doc->find("o")->find("k")->text(), "v");
    EXPECT_EQ(doc->find("missing"), nullptr);
    EXPECT_EQ(doc->find("a")->find("k"), nullptr) << "an array has no members";
}

TEST(JsonDocument, OnlyOneWholeValue) {
    for (const char* bad : {"", " ", "{", R"({"a":1} {"b":2})", R"({"a":1}x)", "[1,]", "nul"})
        EXPECT_FALSE(parseJsonDocument(bad).has_value()) << bad;
    EXPECT_FALSE(parseJsonDocument(std::string(100000, '[') + std::string(100000, ']')).has_value())
        << "nesting beyond the parser's depth limit";
}

TEST(JsonDocument, KeepsOnlyTheWantedMembersOfTheTopObject) {
    auto wanted = [](std::string_view key) { return key == "k"; };
    auto doc = parseJsonDocument(R"({"a": [1, {"k": "inner", "x": [[[]]]}], "k": {"k": 1, "z": 2}, "s": "dropped",
                                      "n": null, "k2": 3})",
                                 wanted);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->members()->size(), 1u);
    EXPECT_EQ(*doc->find("k")->find("z")->number(), 2.0) << "below the top, everything is kept";

    std::string big = R"({"big": [)" + std::string(20, '[') + std::string(20, ']');
    for (int i = 0; i < 100000; ++i) big += R"(, {"s": "abcdefgh"})";
    big += R"(], "k": "kept"})";
    auto large = parseJsonDocument(big, wanted);
    ASSERT_TRUE(large.has_value()) << large.error().message();
    ASSERT_EQ(large->members()->size(), 1u);
    EXPECT_EQ(*large->find("k")->text(), "kept");

    EXPECT_EQ(parseJsonDocument(R"([{"a": 1}])", wanted)->elements()->at(0).find("a")->number()[0], 1.0)
        << "only the members of a top-level object are chosen";
    for (const char* bad : {R"({"a": [1,]})", R"({"a": "x)", R"({"a": 1} x)"})
        EXPECT_FALSE(parseJsonDocument(bad, wanted).has_value()) << bad;
    EXPECT_EQ(parseJsonDocument(R"({"a": [1,]})", wanted).error().message(),
              parseJsonDocument(R"({"a": [1,]})").error().message());
}
