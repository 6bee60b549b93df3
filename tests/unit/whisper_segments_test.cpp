#include "service/whisper_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zorvane::SegmentLines;

struct SegmentCase {
    const char* title;
    std::vector<std::string> pieces;
    std::vector<std::string> segments;
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.title; }

class SegmentLinesFeed : public testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentLinesFeed, HandsOnEachCompleteSegmentLinesText) {
    std::vector<std::string> segments;
    SegmentLines lines([&](std::string_view text) {
        segments.emplace_back(text);
        return true;
    });
    for (const auto& piece : GetParam().pieces) EXPECT_TRUE(lines.feed(piece));
    EXPECT_EQ(segments, GetParam().segments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentLinesFeed,
    testing::Values(
        SegmentCase{"OneLine", {"[00:00:00.000 --> 00:00:02.000]   Hello there.\n"}, {" Hello there."}},
        SegmentCase{"SplitAnywhere",
                    {"\n[00:00:00.000 --> 00:0", "0:02.000]   one\n[00:00:02.000 --> 00:00:04.000]", "   two\n"},
                    {" one", " two"}},
        SegmentCase{"CarriageReturnDropped", {"[00:00:00.000 --> 00:00:02.000]   x\r\n"}, {" x"}},
        SegmentCase{"OtherLinesIgnored", {"\nwhisper_init: loading\n[not a segment]  no\n"}, {}},
        SegmentCase{"AnUnfinishedLineWaits", {"[00:00:00.000 --> 00:00:02.000]   half"}, {}}),
    [](const testing::TestParamInfo<SegmentCase>& info) { return info.param.title; });

TEST(SegmentLinesStop, FeedSaysSoOnceTheListenerHas) {
    SegmentLines lines([](std::string_view) { return false; });
    EXPECT_FALSE(lines.feed("[00:00:00.000 --> 00:00:02.000]   a\n"));
}

}  // namespace
