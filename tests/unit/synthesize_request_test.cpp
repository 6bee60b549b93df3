#include <gtest/gtest.h>

#include <string>

#include "fake_request.h"
#include "handler/native/tts_handler.h"

namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";

std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

struct DecodeCase {
    std::string name;
    std::string body;
    std::string text;   // the decoded text when `error` is empty
    std::string error = {};  // the whole decoder message, or empty
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class SynthesizeRequestDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(SynthesizeRequestDecode, GivesTheTextOrTheMessage) {
    const DecodeCase& c = GetParam();
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
        FakeRequest fake("POST", "/api/v1/tts/synthesize", "", c.body);
        fake.body = StringBody(c.body, chunk);
        auto decoded = zorvane::decodeSynthesizeRequest(fake.request);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << decoded.error().message();
            EXPECT_EQ(decoded->Text, c.text) << "chunk " << chunk;
        } else {
            ASSERT_FALSE(decoded) << decoded->Text;
            EXPECT_EQ(decoded.error().message(), c.error) << "chunk " << chunk;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SynthesizeRequestDecode,
    testing::Values(
        DecodeCase{"RepeatedKeysApplyInBodyOrder", R"({"text":"a","Text":"b","text":"c"})", "c"},
        DecodeCase{"NullLeavesTheFieldAsItIs", R"({"text":"ok","text":null,"TEXT":null})", "ok"},
        DecodeCase{"WrongTypeFailsThoughAStringFollows", R"({"text":1,"text":"a"})", "",
                   R"(json: cannot unmarshal number into field "text" of type string)"},
        DecodeCase{"WrongTypeInAnotherCaseFails", R"({"text":"a","Voice":[]})", "",
                   R"(json: cannot unmarshal array into field "Voice" of type string)"},
        DecodeCase{"SurrogatePair", R"({"text":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        DecodeCase{"LoneHighSurrogateAtTheEnd", R"({"text":"cut \ud83d"})", "cut " + kReplacement},
        DecodeCase{"LoneHighSurrogateBeforeAnotherEscape", R"({"text":"\ud83d\n"})", kReplacement + "\n"},
        DecodeCase{"TwoHighSurrogatesThenALow", R"({"text":"\ud83d\ud83d\ude00"})",
                   kReplacement + "\xF0\x9F\x98\x80"},
        DecodeCase{"HighSurrogateThenAPlainEscape", R"({"text":"\ud83d\u0041"})", kReplacement + "A"},
        DecodeCase{"LoneLowSurrogate", R"({"text":"\ude00x"})", kReplacement + "x"},
        DecodeCase{"EscapesAndMultibyteText", R"({"text":"\"\\\/\b\f\n\r\t\u00e4 你好"})",
                   "\"\\/\b\f\n\r\t\xC3\xA4 你好"},
        DecodeCase{"InvalidBytesBecomeOneReplacementEach", "{\"text\":\"a\xE5\xBD\\n\xFF\xED\xA0\x80\"}",
                   "a" + kReplacement + kReplacement + "\n" + kReplacement + kReplacement + kReplacement +
                       kReplacement},
        DecodeCase{"UnusedMembersOfEveryKind",
                   R"({"n":-0.5e+3,"t":true,"f":false,"z":null,"o":{"a":[1,{"b":"c"}],"d":{}},"e":[],"text":"ok"})",
                   "ok"},
        DecodeCase{"NestingUpTo10000Levels", R"({"deep":)" + nested(9999) + R"(,"text":"deep"})", "deep"},
        DecodeCase{"NestingOver10000Levels", R"({"deep":)" + nested(10000) + R"(,"text":"deep"})", "",
                   "exceeded max depth of 10000 at offset 10007"},
        DecodeCase{"OnlyTheFirstValueCounts", R"({"text":"first"} {"text":"second"} junk)", "first"},
        DecodeCase{"NullBody", " null ", ""},
        DecodeCase{"EmptyBody", " \n", "", "empty body"},
        DecodeCase{"BadEscape", R"({"text":"\x"})", "", "invalid character 'x' in string escape code at offset 10"},
        DecodeCase{"BadUnicodeEscape", R"({"text":"\u12g4"})", "",
                   "invalid character 'g' in \\u hexadecimal character escape at offset 13"},
        DecodeCase{"MissingColon", R"({"text" "a"})", "", "invalid character '\"' after object key at offset 8"},
        DecodeCase{"MissingComma", R"({"a":"1" "text":"b"})", "",
                   "invalid character '\"' after object key:value pair at offset 9"},
        DecodeCase{"ControlByteInString", "{\"text\":\"a\tb\"}", "", "invalid character byte 0x09 in string literal at offset 10"},
        DecodeCase{"LeadingZero", R"({"n":01,"text":"a"})", "",
                   "invalid character '1' after object key:value pair at offset 6"},
        DecodeCase{"BadLiteral", R"({"n":tru,"text":"a"})", "",
                   "invalid character ',' in literal true (expecting 'e') at offset 8"},
        DecodeCase{"Truncated", R"({"text":"a)", "", "unexpected end of JSON input in string literal"},
        DecodeCase{"TopLevelArray", R"([{"text":"a"}])", "", "json: cannot unmarshal array into an object"},
        DecodeCase{"TopLevelGarbage", "x", "", "invalid character 'x' looking for beginning of value at offset 0"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

}  // namespace
