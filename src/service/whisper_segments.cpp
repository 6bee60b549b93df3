#include "service/whisper_segments.h"

namespace zorvane {
namespace {

// The text of a segment line, or nothing for a line that is not one.
std::optional<std::string_view> segmentText(std::string_view line) {
    constexpr std::string_view separator = "]  ";
    if (!line.starts_with('[') || line.find(" --> ") == std::string_view::npos) return std::nullopt;
    std::size_t end = line.find(separator);
    if (end == std::string_view::npos) return std::nullopt;
    return line.substr(end + separator.size());
}

}  // namespace

bool SegmentLines::feed(std::string_view piece) {
    partial_.append(piece);
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(partial_.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto text = segmentText(line); text && !onSegment_(*text)) return false;
    }
    partial_.erase(0, start);
    return true;
}

}  // namespace zorvane
