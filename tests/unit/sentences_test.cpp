#include "service/sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zorvane::SentenceSplitter;
using Sentences = std::vector<std::string>;

// Every sentence `text` gives fed in the pieces it is cut into at `cuts`, what finish gives last.
Sentences splitInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    SentenceSplitter splitter;
    Sentences all;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        for (std::string& sentence : splitter.feed(text.substr(from, to - from))) all.push_back(std::move(sentence));
        from = to;
    };
    for (std::size_t cut : cuts) feed(cut);
    feed(text.size());
    if (std::string rest = splitter.finish(); !rest.empty()) all.push_back(std::move(rest));
    return all;
}

}  // namespace

TEST(SentenceSplitter, CutsAtSentenceEnds) {
    struct Case {
        std::string text;
        Sentences sentences;
    };
    const Case cases[] = {
        {"Hello there. How are you? Fine!", {"Hello there.", "How are you?", "Fine!"}},
        {"Pi is 3.14 or so. Next", {"Pi is 3.14 or so.", "Next"}},
        {"Bring e.g., bread.", {"Bring e.g., bread."}},
        {"Wait... what?!  Yes.", {"Wait...", "what?!", "Yes."}},
        {"Ends with a mark.", {"Ends with a mark."}},
        {"no mark at all", {"no mark at all"}},
        {"line one\nline two\r\n\n  \nline three", {"line one", "line two", "line three"}},
        {"你好。今天天气很好！你呢？", {"你好。", "今天天气很好！", "你呢？"}},
        {"第一；第二……第三", {"第一；", "第二……", "第三"}},
        {"他说：“好的。”然后走了。", {"他说：“好的。”", "然后走了。"}},
        {"こんにちは。元気ですか？", {"こんにちは。", "元気ですか？"}},
        {"Mixed 中文。 And English. 再见！", {"Mixed 中文。", "And English.", "再见！"}},
        {"Tabs.\tand\u3000ideographic space。\u3000End", {"Tabs.", "and\u3000ideographic space。", "End"}},
        {"   \n\t\n. \n", {"."}},
        {"", {}},
        {" \u3000 ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitInPieces(c.text, {}), c.sentences) << c.text;
}

TEST(SentenceSplitter, GivesTheSameSentencesHoweverTheTextIsCut) {
    for (std::string_view text :
         {"One. Two? 3.14 is pi!\nFour", "你好。“对！”再见？好；", "A.\u3000B。” C… D"}) {
        Sentences whole = splitInPieces(text, {});
        for (std::size_t cut = 1; cut < text.size(); ++cut)
            EXPECT_EQ(splitInPieces(text, {cut}), whole) << text << " cut at " << cut;
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < text.size(); ++cut) everyByte.push_back(cut);
        EXPECT_EQ(splitInPieces(text, everyByte), whole) << text << " byte by byte";
    }
}

TEST(SentenceSplitter, HandsOnEachSentenceOnceWhatFollowsItsEndArrives) {
    struct Step {
        std::string piece;
        Sentences out;
    };
    const std::vector<Step> steps = {
        {"Hello", {}},
        {" world.", {}},             // a "." ends a sentence only once white space follows
        {" How", {"Hello world."}},
        {" are you?\nI am", {"How are you?"}},
        {" fine。", {}},             // a closing quote may still follow
        {"\xe2\x80", {}},            // ... and the start of one has come
        {"\x9d", {}},                // it has: more marks may follow it
        {"Then", {"I am fine。”"}},
        {"\n\nand so", {"Then"}},
    };
    SentenceSplitter splitter;
    for (const Step& step : steps) EXPECT_EQ(splitter.feed(step.piece), step.out) << step.piece;
    EXPECT_EQ(splitter.finish(), "and so");
    EXPECT_EQ(splitter.finish(), "");
    EXPECT_EQ(splitter.feed("Again. "), Sentences{"Again."});
}
