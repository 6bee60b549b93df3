#include "platform/formats/media_type.h"

#include <gtest/gtest.h>

#include <optional>

namespace zorvane::platform {
namespace {

using Params = std::map<std::string, std::string>;

struct MediaTypeCase {
    std::string name;
    std::string_view value;
    std::optional<MediaType> expected;  // nullopt: the parse fails
};

void PrintTo(const MediaTypeCase& c, std::ostream* os) { *os << c.name; }

class MediaTypeTest : public testing::TestWithParam<MediaTypeCase> {};

TEST_P(MediaTypeTest, ParsesOrFails) {
    const MediaTypeCase& c = GetParam();
    auto parsed = parseMediaType(c.value);
    if (!c.expected) {
        EXPECT_FALSE(parsed) << c.value;
        return;
    }
    ASSERT_TRUE(parsed) << c.value << ": " << parsed.error().message();
    EXPECT_EQ(parsed->type, c.expected->type) << c.value;
    EXPECT_EQ(parsed->params, c.expected->params) << c.value;
}

MediaType formData(Params params) { return MediaType{"form-data", std::move(params)}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaTypeTest,
    testing::Values(
        MediaTypeCase{"TypeAndNamesInAnyCase", "Multipart/Form-Data; Boundary=----abc123",
                      MediaType{"multipart/form-data", Params{{"boundary", "----abc123"}}}},
        MediaTypeCase{"EscapedQuoteAndBackslash", "form-data; name=\"audio\"; filename=\"a \\\"b\\\\.wav\"",
                      formData({{"name", "audio"}, {"filename", "a \"b\\.wav"}})},
        MediaTypeCase{"BackslashBeforeAnOrdinaryCharacterIsKept", "form-data; filename=\"C:\\dir\\a.wav\"",
                      formData({{"filename", "C:\\dir\\a.wav"}})},
        MediaTypeCase{"ControlBytesInsideQuotes", std::string_view("form-data; name=\"a\x01\x7F\0b\"", 23),
                      formData({{"name", std::string("a\x01\x7F\0b", 5)}})},
        MediaTypeCase{"SpacesAndTrailingSemicolon", " form-data ;\tname = \"\" ; filename=a.wav ; ",
                      formData({{"name", ""}, {"filename", "a.wav"}})},
        MediaTypeCase{"Utf8InsideQuotes", "form-data; filename=\"\xC3\xA4.wav\"", formData({{"filename", "\xC3\xA4.wav"}})},
        MediaTypeCase{"NoParameters", "text/plain", MediaType{"text/plain", Params{}}},
        MediaTypeCase{"ExtendedValue", "form-data; filename*=UTF-8''%E5%BD%95%E9%9F%B3.mp3",
                      formData({{"filename", "\xE5\xBD\x95\xE9\x9F\xB3.mp3"}})},
        MediaTypeCase{"ExtendedValueReplacesThePlainOne",
                      "form-data; filename=\"fallback.mp3\"; filename*=utf-8'zh'%C3%A4.mp3; name*=US-ASCII''audio",
                      formData({{"filename", "\xC3\xA4.mp3"}, {"name", "audio"}})},
        MediaTypeCase{"ContinuationsJoinInNumberOrder",
                      "form-data; filename*1*=%C3%A4; filename*0*=UTF-8''a; filename*2=\".wav\"",
                      formData({{"filename", "a\xC3\xA4.wav"}})},
        MediaTypeCase{"PlainContinuations", "form-data; name*0=au; name*1=\"dio\"", formData({{"name", "audio"}})},
        MediaTypeCase{"UnknownCharsetLeavesThePlainValue",
                      "form-data; filename=plain.mp3; filename*=ISO-8859-1''%E4.mp3",
                      formData({{"filename", "plain.mp3"}})},
        MediaTypeCase{"BadEscapeMakesTheExtendedValueAbsent", "form-data; name=x; filename*=UTF-8''%E5%B.mp3",
                      formData({{"name", "x"}})},
        MediaTypeCase{"NoCharsetMakesTheExtendedValueAbsent", "form-data; filename*=a.mp3", formData({})},
        MediaTypeCase{"ContinuationsWithoutAFirstPiece", "form-data; filename*1=a.mp3", formData({})},
        MediaTypeCase{"Empty", "", std::nullopt},
        MediaTypeCase{"NoType", "; name=a", std::nullopt},
        MediaTypeCase{"NoSubtype", "text/", std::nullopt},
        MediaTypeCase{"TwoSlashes", "text/plain/x", std::nullopt},
        MediaTypeCase{"SpaceInType", "te xt", std::nullopt},
        MediaTypeCase{"NameWithoutValue", "form-data; name", std::nullopt},
        MediaTypeCase{"EmptyValue", "form-data; name=", std::nullopt},
        MediaTypeCase{"ValueWithoutName", "form-data; =a", std::nullopt},
        MediaTypeCase{"SpaceInToken", "form-data; name=a b", std::nullopt},
        MediaTypeCase{"Utf8InToken", "form-data; name=\xC3\xA4", std::nullopt},
        MediaTypeCase{"UnterminatedQuote", "form-data; name=\"audio", std::nullopt},
        MediaTypeCase{"EscapedClosingQuote", "form-data; name=\"audio\\\"", std::nullopt},
        MediaTypeCase{"CarriageReturnInQuotes", "form-data; name=\"a\rb\"", std::nullopt},
        MediaTypeCase{"LineFeedInQuotes", "form-data; name=\"a\nb\"", std::nullopt},
        MediaTypeCase{"JunkAfterQuotes", "form-data; name=\"a\"x", std::nullopt},
        MediaTypeCase{"RepeatedName", "form-data; name=a; NAME=b", std::nullopt},
        MediaTypeCase{"RepeatedExtendedName", "form-data; name*=UTF-8''a; name*=UTF-8''b", std::nullopt},
        MediaTypeCase{"RepeatedPiece", "form-data; name*0=a; name*0*=UTF-8''b", std::nullopt}),
    [](const testing::TestParamInfo<MediaTypeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::platform
