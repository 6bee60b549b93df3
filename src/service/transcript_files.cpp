#include "service/transcript_files.h"

#include <cmath>
#include <cstdio>

#include "platform/formats/text.h"

namespace zorvane {
namespace {

// A time as the program writes it, from the hundredths of a second it counts in.
std::string timestamp(double seconds, char separator) { return cueTimeText(std::llround(seconds * 100) * 10, separator); }

}  // namespace

std::string cueTimeText(std::int64_t milliseconds, char separator) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(milliseconds / 3'600'000),
                  static_cast<long long>(milliseconds / 60'000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
                  separator, static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string transcriptFile(TranscriptKind kind, const WhisperResult& result) {
    std::string file = kind == TranscriptKind::vtt ? "WEBVTT\n\n" : "";
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
        const TranscriptSegment& segment = result.segments[i];
        switch (kind) {
            case TranscriptKind::srt:
                file += std::to_string(i + 1) + "\n" + timestamp(segment.start, ',') + " --> " +
                        timestamp(segment.end, ',') + "\n" + segment.text + "\n\n";
                break;
            case TranscriptKind::vtt:
                file += timestamp(segment.start, '.') + " --> " + timestamp(segment.end, '.') + "\n" + segment.text +
                        "\n\n";
                break;
            case TranscriptKind::text:
            case TranscriptKind::json:
                file += segment.text + "\n";
                break;
        }
    }
    if (kind == TranscriptKind::text) return std::string(platform::trimSpace(file));
    return file;
}

}  // namespace zorvane
