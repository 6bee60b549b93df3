#include "service/transcript_files.h"

#include <gtest/gtest.h>

namespace {

using zorvane::TranscriptKind;

// Two segments as the library gives them: times in hundredths of a second, texts with the
// leading space the program writes too.
zorvane::WhisperResult twoSegments() {
    zorvane::WhisperResult result;
    result.segments = {{.id = 0, .start = 0, .end = 2.5, .text = " Hello there.", .tokens = {}},
                       {.id = 1, .start = 2.5, .end = 3723.07, .text = " 你好", .tokens = {}}};
    return result;
}

TEST(TranscriptFiles, AreTheFilesTheProgramWrites) {
    EXPECT_EQ(zorvane::transcriptFile(TranscriptKind::text, twoSegments()), "Hello there.\n 你好");
    EXPECT_EQ(zorvane::transcriptFile(TranscriptKind::srt, twoSegments()),
              "1\n00:00:00,000 --> 00:00:02,500\n Hello there.\n\n2\n00:00:02,500 --> 01:02:03,070\n 你好\n\n");
    EXPECT_EQ(zorvane::transcriptFile(TranscriptKind::vtt, twoSegments()),
              "WEBVTT\n\n00:00:00.000 --> 00:00:02.500\n Hello there.\n\n00:00:02.500 --> 01:02:03.070\n 你好\n\n");
    EXPECT_EQ(zorvane::transcriptFile(TranscriptKind::vtt, {}), "WEBVTT\n\n");
    EXPECT_EQ(zorvane::transcriptFile(TranscriptKind::text, {}), "");
}

}  // namespace
