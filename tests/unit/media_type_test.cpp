#include "platform/formats/media_type.h"

#include <gtest/gtest.h>

#include <optional>

namespace zorvane::platform {
namespace {

using Params = std::map<std::string, std::string>;

struct MediaTypeCase {
    std::string_view value;
    std::optional<MediaType> expected;  // nullopt: the parse fails
};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaTypeTest,
    testing::Values(
        MediaTypeCase{"Multipart/Form-Data; Boundary=----abc123",
                      MediaType{"multipart/form-data", Params{{"boundary", "----abc123"}}}},
        MediaTypeCase{"form-data; name=\"audio\"; filename=\"a \\\"b\\\\.wav\"",
                      MediaType{"form-data", Params{{"name", "audio"}, {"filename", "a \"b\\.wav"}}}},
        MediaTypeCase{" form-data ;\tname = \"\" ; filename*=UTF-8''%C3%A4.wav ; ",
                      MediaType{"form-data", Params{{"name", ""}, {"filename*", "UTF-8''%C3%A4.wav"}}}},
        MediaTypeCase{"form-data; filename=\"\xC3\xA4.wav\"", MediaType{"form-data", Params{{"filename", "\xC3\xA4.wav"}}}},
        MediaTypeCase{"text/plain", MediaType{"text/plain", Params{}}},
        MediaTypeCase{"", std::nullopt},
        MediaTypeCase{"; name=a", std::nullopt},
        MediaTypeCase{"text/", std::nullopt},
        MediaTypeCase{"text/plain/x", std::nullopt},
        MediaTypeCase{"te xt", std::nullopt},
        MediaTypeCase{"form-data; name", std::nullopt},
        MediaTypeCase{"form-data; name=", std::nullopt},
        MediaTypeCase{"form-data; =a", std::nullopt},
        MediaTypeCase{"form-data; name=a b", std::nullopt},
        MediaTypeCase{"form-data; name=\xC3\xA4", std::nullopt},
        MediaTypeCase{"form-data; name=\"audio", std::nullopt},
        MediaTypeCase{"form-data; name=\"audio\\\"", std::nullopt},
        MediaTypeCase{"form-data; name=\"a\rb\"", std::nullopt},
        MediaTypeCase{"form-data; name=\"a\"x", std::nullopt},
        MediaTypeCase{"form-data; name=a; NAME=b", std::nullopt}));

}  // namespace
}  // namespace zorvane::platform
