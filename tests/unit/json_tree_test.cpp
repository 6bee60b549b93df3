#include "platform/formats/json_tree.h"

#include <gtest/gtest.h>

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
