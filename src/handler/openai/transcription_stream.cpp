#include "handler/openai/transcription_stream.h"

#include <cmath>
#include <cstdint>

#include "platform/formats/text.h"

namespace zorvane {

using platform::Json;

SegmentListener TranscriptStream::deltas() {
    return [this](std::string_view segment) {
        // The program sets each segment off with a space; the text begins without one.
        std::string_view delta = text_.empty() ? platform::trimSpace(segment) : segment;
        if (delta.empty()) return true;
        text_ += delta;
        return events_.send(Json::objectInAddedOrder().set("type", "transcript.text.delta").set("delta", delta));
    };
}

void TranscriptStream::finish(const Transcript& transcript) {
    auto seconds = static_cast<std::int64_t>(std::ceil(transcript.audioSeconds.value_or(0.0)));
    events_.send(Json::objectInAddedOrder()
                     .set("type", "transcript.text.done")
                     .set("text", platform::trimSpace(text_))
                     .set("usage", Json::objectInAddedOrder().set("type", "duration").set("seconds", seconds)));
}

}  // namespace zorvane
