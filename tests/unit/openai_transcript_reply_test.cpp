#include "handler/openai/transcript_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/formats/json_tree.h"
#include "service/whisper_languages.h"

using zorvane::durationUsage;
using zorvane::verboseTranscription;
using zorvane::VerboseShape;
using zorvane::WhisperResult;
using zorvane::platform::JsonDocument;

namespace {

// What the tiny test model gives for a 3.3 s recording: one segment to the window's end.
WhisperResult tinyModelResult() {
    WhisperResult result;
    result.language = "zh";
    result.text = "zorvane test transcript";
    result.segments.push_back({0, 0.0, 30.0, " zorvane test transcript",
                               {{1000, " zorvane", 0.5, 0.0, 3.29}, {1001, " test", 1.0, 3.29, 3.29},
                                {1002, " transcript", 1.0, 3.29, 31.0}}});
    return result;
}

JsonDocument reply(const WhisperResult& result, double duration, const VerboseShape& shape) {
    auto parsed = zorvane::platform::parseJsonDocument(verboseTranscription(result, duration, shape).encode());
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : JsonDocument();
}

double number(const JsonDocument& node, std::string_view key) { return *node.find(key)->number(); }

}  // namespace

TEST(OpenAITranscriptReply, UsageIsTheDurationRoundedUp) {
    for (const auto& [seconds, whole] : {std::pair{3.3, 4}, {3.0, 3}, {0.0, 0}, {0.001, 1}})
        EXPECT_EQ(durationUsage(seconds).encode(), R"({"type":"duration","seconds":)" + std::to_string(whole) + "}");
}

TEST(OpenAITranscriptReply, ASegmentHasEveryFieldOpenAIWritesAndEndsWithTheRecording) {
    JsonDocument root = reply(tinyModelResult(), 3.3, {.temperature = 0.4});
    EXPECT_EQ(*root.find("task")->text(), "transcribe");
    EXPECT_EQ(*root.find("language")->text(), "chinese");
    EXPECT_EQ(number(root, "duration"), 3.3);
    EXPECT_EQ(root.find("words"), nullptr);
    EXPECT_EQ(number(*root.find("usage"), "seconds"), 4);
    const JsonDocument& segment = root.find("segments")->elements()->at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *segment.members()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "seek", "start", "end", "text", "tokens", "temperature",
                                              "avg_logprob", "compression_ratio", "no_speech_prob"}));
    EXPECT_EQ(number(segment, "end"), 3.3);
    EXPECT_EQ(number(segment, "seek"), 0);
    EXPECT_EQ(number(segment, "temperature"), 0.4);
    EXPECT_EQ(number(segment, "no_speech_prob"), 0);
    EXPECT_DOUBLE_EQ(number(segment, "avg_logprob"), std::log(0.5) / 3);
    // Python: len(t) / len(zlib.compress(t)) for t = b" zorvane test transcript"
    EXPECT_DOUBLE_EQ(number(segment, "compression_ratio"), 24.0 / 32.0);
    const auto& tokens = *segment.find("tokens")->elements();
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(*tokens[2].number(), 1002);
}

TEST(OpenAITranscriptReply, WordsAloneLeaveSegmentsOutAndEndWithTheRecording) {
    JsonDocument root = reply(tinyModelResult(), 3.3, {.segments = false, .words = true});
    EXPECT_EQ(root.find("segments"), nullptr);
    const auto& words = *root.find("words")->elements();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(*words[0].find("word")->text(), "zorvane");
    EXPECT_EQ(number(words[0], "end"), 3.29);
    EXPECT_EQ(number(words[2], "end"), 3.3);
}

TEST(OpenAITranscriptReply, LanguageByItsEnglishNameAndTranslationsInEnglish) {
    WhisperResult result = tinyModelResult();
    for (const auto& [code, name] : {std::pair{"en", "english"}, {"ja", "japanese"}, {"yue", "cantonese"},
                                     {"xx", "xx"}}) {
        result.language = code;
        EXPECT_EQ(*reply(result, 3.3, {}).find("language")->text(), name);
    }
    JsonDocument translated = reply(result, 3.3, {.translate = true});
    EXPECT_EQ(*translated.find("language")->text(), "english");
    EXPECT_EQ(*translated.find("task")->text(), "translate");
}

TEST(WhisperLanguages, TwoLetterCodesAreAcceptedAndEveryCodeHasAName) {
    std::size_t twoLetter = 0;
    for (const auto& language : zorvane::WhisperLanguages) {
        twoLetter += zorvane::isWhisperLanguageCode(language.code);
        EXPECT_EQ(zorvane::whisperLanguageName(language.code), language.name);
    }
    EXPECT_EQ(twoLetter, 98u);
    for (std::string_view refused : {"haw", "yue", "EN", "xx", "", "auto"})
        EXPECT_FALSE(zorvane::isWhisperLanguageCode(refused)) << refused;
}
