#include "platform/formats/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

using zorvane::platform::Json;

namespace {

struct StringCase {
    std::string input;
    std::string encoded;
};

}  // namespace

TEST(JsonString, EscapesExactlyWhatRepliesMustEscape) {
    const StringCase cases[] = {
        {"", R"("")"},
        {"plain ascii", R"("plain ascii")"},
        {"中文 消息", "\"中文 消息\""},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"<a>&b", R"("\u003ca\u003e\u0026b")"},
        {"\u2028x\u2029", R"("\u2028x\u2029")"},
        {"\x7f", "\"\x7f\""},
        {"\xff", R"("\ufffd")"},
        {"a\xe4\xbd", R"("a\ufffd\ufffd")"},       // truncated sequence: one escape per byte
        {"\xc0\xaf", R"("\ufffd\ufffd")"},        // overlong form
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xf0\x9f\x8e\xa4", "\"\xf0\x9f\x8e\xa4\""},  // four-byte character kept raw
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD stays raw
    };
    for (const auto& c : cases) EXPECT_EQ(Json(c.input).encode(), c.encoded) << c.encoded;
}

TEST(JsonObject, MembersComeInByteOrderWhateverTheInsertionOrder) {
    Json first = Json::objectSortedByKey();
    first.set("text", "hi").set("success", true).set("language", "zh").set("duration_ms", 12);
    Json second = Json::objectSortedByKey();
    second.set("duration_ms", 12).set("language", "zh").set("text", "hi").set("success", true);
    EXPECT_EQ(first.encode(), R"({"duration_ms":12,"language":"zh","success":true,"text":"hi"})");
    EXPECT_EQ(first.encode(), second.encode());

    Json bytes = Json::objectSortedByKey();
    bytes.set("b", 1).set("B", 2).set("\xc3\xa9", 3).set("a_b", 4);
    EXPECT_EQ(bytes.encode(), "{\"B\":2,\"a_b\":4,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(JsonRecord, KeepsInsertionOrderAndNestsInObjects) {
    Json voice = Json::objectInAddedOrder();
    voice.set("name", "n").set("display_name", "d").set("gender", "g").set("locale", "l");
    Json reply = Json::objectSortedByKey();
    reply.set("voices", std::vector<Json>{voice}).set("count", 1).set("empty", std::vector<Json>{});
    reply.set("count", -3);
    EXPECT_EQ(reply.encode(),
              R"({"count":-3,"empty":[],"voices":[{"name":"n","display_name":"d","gender":"g","locale":"l"}]})");
    ASSERT_NE(reply.find("count"), nullptr);
    EXPECT_EQ(reply.find("missing"), nullptr);
}

TEST(JsonEncode, NullAndNumbersWithFractions) {
    const std::pair<Json, std::string> cases[] = {
        {Json(nullptr), "null"},   {Json(0.36), "0.36"},     {Json(1.0), "1"},
        {Json(30.0), "30"},        {Json(-2.5), "-2.5"},     {Json(1e-7), "1e-07"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(std::numeric_limits<double>::infinity()), "null"},
        {Json::objectSortedByKey().set("param", nullptr).set("end", 17.6), R"({"end":17.6,"param":null})"},
    };
    for (const auto& [value, encoded] : cases) EXPECT_EQ(value.encode(), encoded);
}
