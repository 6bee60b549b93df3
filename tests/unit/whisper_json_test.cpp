#include "service/whisper_json.h"

#include <gtest/gtest.h>

using zorvane::parseWhisperJson;

namespace {

// As the whisper program's -ojf writes it, cut down to what is read and a little beside it.
constexpr std::string_view twoSegments = R"({
	"params": {"model": "tiny.bin", "language": "auto", "translate": false},
	"result": {"language": "en"},
	"transcription": [
		{"timestamps": {"from": "00:00:00,360", "to": "00:00:02,000"}, "offsets": {"from": 360, "to": 2000},
		 "text": " Hello there.", "tokens": [{"text": " Hello", "id": 15947, "p": 0.98}]},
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

TEST(WhisperJson, NoSpeechIsNoSegment) {
    auto result = parseWhisperJson(R"({"result": {"language": "zh"}, "transcription": []})");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(result->segments.empty());
}

TEST(WhisperJson, DocumentsItCannotReadAreErrors) {
    for (std::string_view bad : {"", "{", "[]", R"({"transcription": {}})",
                                 R"({"transcription": [{"text": "x"}]})",
                                 R"({"transcription": [{"offsets": {"from": 0, "to": "1"}, "text": "x"}]})"}) {
        auto result = parseWhisperJson(bad);
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_TRUE(result.error().message().starts_with("whisper JSON")) << result.error().message();
    }
}
