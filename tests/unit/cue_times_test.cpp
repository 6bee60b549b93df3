#include "handler/openai/cue_times.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

struct CueCase {
    std::string_view name;
    std::string_view text;
    double seconds;
    char separator;
    std::string_view expected;
};

void PrintTo(const CueCase& c, std::ostream* os) { *os << c.name; }

class ClampCueTimesTest : public testing::TestWithParam<CueCase> {};

TEST_P(ClampCueTimesTest, TimesPastTheRecordingBecomeItsEnd) {
    EXPECT_EQ(clampCueTimes(GetParam().text, GetParam().seconds, GetParam().separator), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClampCueTimesTest,
    testing::Values(
        CueCase{.name = "SrtLastCue",
                .text = "1\n00:00:00,000 --> 00:00:02,500\n Hello.\n\n2\n00:00:02,500 --> 00:00:30,000\n World.\n\n",
                .seconds = 3.3335,
                .separator = ',',
                .expected = "1\n00:00:00,000 --> 00:00:02,500\n Hello.\n\n2\n00:00:02,500 --> 00:00:03,333\n World.\n\n"},
        CueCase{.name = "VttBothTimesPastTheEnd",
                .text = "WEBVTT\n\n00:00:04.000 --> 00:01:00.000\n late\n",
                .seconds = 3,
                .separator = '.',
                .expected = "WEBVTT\n\n00:00:03.000 --> 00:00:03.000\n late\n"},
        CueCase{.name = "HoursAndMinutes",
                .text = "01:02:03,004 --> 02:00:00,000",
                .seconds = 3723.5,
                .separator = ',',
                .expected = "01:02:03,004 --> 01:02:03,500"},
        CueCase{.name = "WithinTheRecordingUntouched",
                .text = "00:00:00.000 --> 00:00:03.000 align:start\r\n",
                .seconds = 3,
                .separator = '.',
                .expected = "00:00:00.000 --> 00:00:03.000 align:start\r\n"},
        CueCase{.name = "TextThatOnlyLooksLikeTimesStays",
                .text = "00:00:09,000 -> 00:00:09,000\n00:00:09.000 --> 00:00:09.000\nat 00:00:09,000 --> 00:00:09,000\n",
                .seconds = 1,
                .separator = ',',
                .expected = "00:00:09,000 -> 00:00:09,000\n00:00:09.000 --> 00:00:09.000\nat 00:00:09,000 --> 00:00:09,000\n"},
        CueCase{.name = "Empty", .text = "", .seconds = 1, .separator = ',', .expected = ""}));

}  // namespace
}  // namespace zorvane
