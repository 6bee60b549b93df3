#include "service/transcript_words.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using zorvane::TranscriptSegment;
using zorvane::TranscriptToken;
using zorvane::transcriptWords;

namespace {

using Word = std::tuple<std::string, double, double>;

// One segment of tokens, each {text, start, end}.
std::vector<Word> wordsOf(const std::vector<std::vector<Word>>& segments) {
    std::vector<TranscriptSegment> input;
    for (const auto& tokens : segments) {
        TranscriptSegment segment;
        for (const auto& [text, start, end] : tokens) segment.tokens.push_back(TranscriptToken{0, text, 1, start, end});
        input.push_back(std::move(segment));
    }
    std::vector<Word> words;
    for (const auto& word : transcriptWords(input)) words.emplace_back(word.word, word.start, word.end);
    return words;
}

}  // namespace

TEST(TranscriptWords, ALeadingSpaceBeginsAWordAndTheRestJoinIt) {
    EXPECT_EQ(wordsOf({{{" Hel", 0.0, 0.2}, {"lo", 0.2, 0.4}, {",", 0.4, 0.5}, {" world", 0.6, 1.0}}}),
              (std::vector<Word>{{"Hello,", 0.0, 0.5}, {"world", 0.6, 1.0}}));
}

TEST(TranscriptWords, EverySegmentBeginsAWord) {
    EXPECT_EQ(wordsOf({{{" one", 0.0, 1.0}}, {{"two", 1.0, 2.0}}}),
              (std::vector<Word>{{"one", 0.0, 1.0}, {"two", 1.0, 2.0}}));
}

TEST(TranscriptWords, EachHanOrKanaCharacterIsAWordAndCjkPunctuationStaysWithTheOneBefore) {
    EXPECT_EQ(wordsOf({{{"你好", 0.0, 1.0}, {"。", 1.0, 1.2}, {"テスト", 1.2, 2.0}, {" ok", 2.0, 2.5}}}),
              (std::vector<Word>{{"你", 0.0, 1.0},
                                 {"好。", 0.0, 1.2},
                                 {"テ", 1.2, 2.0},
                                 {"ス", 1.2, 2.0},
                                 {"ト", 1.2, 2.0},
                                 {"ok", 2.0, 2.5}}));
}

TEST(TranscriptWords, ACharacterSplitAcrossTokensSpansThem) {
    // "好" is E5 A5 BD; the program's tokens may end inside a character.
    EXPECT_EQ(wordsOf({{{"\xE5\xA5", 0.0, 0.5}, {"\xBD" "a", 0.5, 1.0}}}),
              (std::vector<Word>{{"好", 0.0, 1.0}, {"a", 0.5, 1.0}}));
}

TEST(TranscriptWords, BytesThatAreNotUtf8AreDropped) {
    EXPECT_EQ(wordsOf({{{" ok\xFF\xFE", 0.0, 1.0}, {"go", 1.0, 2.0}}}), (std::vector<Word>{{"okgo", 0.0, 2.0}}));
    EXPECT_EQ(wordsOf({{{" ok", 0.0, 1.0}, {"\xE5", 1.0, 2.0}}}), (std::vector<Word>{{"ok", 0.0, 1.0}}));
}

TEST(TranscriptWords, NoTokensNoWords) { EXPECT_TRUE(wordsOf({{}, {{" ", 0.0, 1.0}}}).empty()); }
