#pragma once

#include <string>

#include "handler/openai/event_stream.h"
#include "platform/http/response.h"
#include "service/stt_service.h"

namespace zorvane {

// A transcription answered as it is made: a "transcript.text.delta" event for each segment
// as soon as the whisper program has decoded it, then "transcript.text.done" with the whole
// text and the recording's duration.
class TranscriptStream {
public:
    explicit TranscriptStream(platform::Response& w) : events_(w) {}

    // The listener that sends the deltas; it says stop once the client has gone.
    SegmentListener deltas();
    // Whether an event has gone, so that a failure can no longer be an error reply.
    bool started() const { return events_.started(); }
    void fail(platform::ErrorKind kind, std::string_view message) { events_.fail(kind, message); }
    void finish(const Transcript& transcript);

private:
    EventStream events_;
    std::string text_;  // the deltas sent so far
};

}  // namespace zorvane
