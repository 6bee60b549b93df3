#include "service/whisper_json.h"

#include <gtest/gtest.h>

#include <tuple>

using zorvane::parseWhisperJson;

namespace {

// As the whisper program's -ojf writes it, cut down to what is read and a little beside it.
constexpr std::string_view twoSegments = R"({
	"params": {"model": "tiny.bin", "language": "auto", "translate": false},
	"result": {"language": "en"},
	"transcription": [
		{"timestamps": {"from": "00:00:00,360", "to": "00:00:02,000"}, "offsets": {"from": 360, "to": 2000},
		 "text": " Hello there.",
		 "tokens": [{"text": " Hello", "offsets": {"from": 360, "to": 900}, "id": 15947, "p": 0.98}]},
		{"timestamps": {"from": "00:00:02,000", "to": "00:00:17,600"}, "offsets": {"from": 2000, "to": 17600},
		 "text": " 你好。 ", "tokens": []}
	]
})";

}  // namespace

TEST(WhisperJson, SegmentsInSecondsAndTheJoinedText) {
    auto result = parseWhisperJson(twoSegments);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->language, "en");
    EXPECT_EQ(result->text, "Hello there. 你好。");
    ASSERT_EQ(result->segments.size(), 2u);
    EXPECT_EQ(result->segments[0].id, 0);
    EXPECT_DOUBLE_EQ(result->segments[0].start, 0.36);
    EXPECT_DOUBLE_EQ(result->segments[0].end, 2.0);
    EXPECT_EQ(result->segments[0].text, " Hello there.");
    EXPECT_EQ(result->segments[1].id, 1);
    EXPECT_DOUBLE_EQ(result->segments[1].end, 17.6);
}

TEST(WhisperJson, TokensKeepTheirIdsProbabilitiesAndTimesButNotTheSpecialOnes) {
    // As the real program writes them: the closing timestamp token, and one token an English
    // model could have for end-of-text.
    auto result = parseWhisperJson(R"({"transcription": [{"offsets": {"from": 0, "to": 30000}, "text": " zorvane test",
        "tokens": [
            {"text": " zorvane", "offsets": {"from": 0, "to": 3290}, "id": 1000, "p": 0.5, "t_dtw": -1},
            {"text": " test", "offsets": {"from": 3290, "to": 3290}, "id": 1001, "p": 1, "t_dtw": -1},
            {"text": "[_TT_1500]", "offsets": {"from": 30000, "to": 30000}, "id": 51864, "p": 1},
            {"text": "[_EOT_]", "offsets": {"from": 30000, "to": 30000}, "id": 50256, "p": 1},
            {"text": "[_", "offsets": {"from": 3290, "to": 3300}, "id": 58, "p": 0.25}]}]})");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const auto& tokens = result->segments.at(0).tokens;
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ((std::tuple{tokens[0].id, tokens[0].text, tokens[0].probability, tokens[0].start, tokens[0].end}),
              (std::tuple{std::int64_t{1000}, std::string(" zorvane"), 0.5, 0.0, 3.29}));
    EXPECT_EQ(tokens[1].id, 1001);
    EXPECT_EQ(tokens[2].text, "[_");
}

TEST(WhisperJson, NoSpeechIsNoSegment) {
    auto result = parseWhisperJson(R"({"result": {"language": "zh"}, "transcription": []})");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(result->segments.empty());
}

TEST(WhisperJson, DocumentsItCannotReadAreErrors) {
    for (std::string_view bad : {"", "{", "[]", R"({"transcription": {}})",
                                 R"({"transcription": [{"text": "x"}]})",
                                 R"({"transcription": [{"offsets": {"from": 0, "to": "1"}, "text": "x"}]})",
                                 R"({"transcription": [{"offsets": {"from": 0, "to": 1}, "text": "x",
                                     "tokens": [{"text": "x", "id": 87}]}]})"}) {
        auto result = parseWhisperJson(bad);
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_TRUE(result.error().message().starts_with("whisper JSON")) << result.error().message();
        EXPECT_EQ(result.error().kind(), zorvane::platform::ErrorKind::badOutput) << bad;
    }
}
