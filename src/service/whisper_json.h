#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zorvane {

// One text token of a segment; the program's special tokens (timestamps, markers) are left out.
struct TranscriptToken {
    std::int64_t id = 0;
    std::string text;       // raw bytes: a character may be split across tokens
    double probability = 0;
    double start = 0;       // seconds
    double end = 0;
};

struct TranscriptSegment {
    std::int64_t id = 0;
    double start = 0;  // seconds
    double end = 0;
    std::string text;
    std::vector<TranscriptToken> tokens;
};

// What the whisper program's full JSON output (-ojf) says about a transcription.
struct WhisperResult {
    std::string language;  // the one it ran with, or detected for "auto"
    std::vector<TranscriptSegment> segments;
    std::string text;      // the segments' texts joined, trimmed
};

// A document it cannot read fails as bad output: the program wrote it, and would write it again.
platform::Result<WhisperResult> parseWhisperJson(std::string_view document);

}  // namespace zorvane
