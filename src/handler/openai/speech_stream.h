#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "handler/openai/errors.h"
#include "handler/openai/event_stream.h"
#include "platform/formats/json_tree.h"
#include "platform/http/response.h"
#include "platform/os/files.h"
#include "service/speech.h"

namespace zorvane {

// How a speech reply is sent: the audio itself, or server-sent events carrying it in base64.
enum class SpeechStreamFormat { audio, sse };

// The body's "stream_format": "audio" when absent.
std::expected<SpeechStreamFormat, Refusal> speechStreamFormat(const platform::JsonDocument& body);

// A speech reply sent while the audio is made: the audio chunk by chunk, or a
// "speech.audio.delta" event per piece and a closing "speech.audio.done" with the usage.
class SpeechStream {
public:
    SpeechStream(platform::Response& w, const AudioContainer& format, SpeechStreamFormat streamFormat)
        : w_(&w), events_(w), format_(&format), streamFormat_(streamFormat) {}

    // The listener that sends the audio; it says stop once the client has gone.
    platform::PieceListener audio();
    // Whether anything has gone, so that a failure can no longer be an error reply.
    bool started() const { return w_->streamStarted(); }
    // A failure after the start: an "error" event, or audio cut short.
    void fail(platform::ErrorKind kind, std::string_view message);
    void finish(const SpeechRequest& request);

private:
    void startAudio();

    platform::Response* w_;
    EventStream events_;
    const AudioContainer* format_;
    SpeechStreamFormat streamFormat_;
};

}  // namespace zorvane
