#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// Told the text of each segment as soon as the whisper program has decoded it; false stops the run.
using SegmentListener = std::function<bool(std::string_view text)>;

// The whisper program prints each segment on its standard output as it decodes it, as a line
// "[00:00:00.000 --> 00:00:02.000]  text". This takes that output in pieces as they come and
// hands each segment's text, as the program wrote it, on as its line is complete.
class SegmentLines {
public:
    explicit SegmentLines(SegmentListener onSegment) : onSegment_(std::move(onSegment)) {}

    // False once the listener has said stop.
    bool feed(std::string_view piece);

private:
    SegmentListener onSegment_;
    std::string partial_;  // a line not yet ended
};

}  // namespace zorvane
