#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/os/files.h"
#include "service/pcm_audio.h"

namespace zorvane {

// Reads a PCM WAV stream as it is written: its header, however it is cut into pieces, then its
// samples, handed on in whole frames. The data chunk's size is not trusted, since a program
// writing to a pipe cannot know it: everything after the chunk's head is samples.
class WavStream {
public:
    // `onFormat` is told the samples' format once, before the first samples; an error it
    // returns stops the stream. `onSamples` saying stop stops it too.
    WavStream(std::function<platform::Status(PcmFormat)> onFormat, platform::PieceListener onSamples)
        : onFormat_(std::move(onFormat)), onSamples_(std::move(onSamples)) {}

    // False once the stream is to stop: the header cannot be read, or a listener said so.
    bool feed(std::string_view piece);
    // After the last piece: why the stream stopped, if not by a listener's wish, or that it
    // ended before its samples began.
    platform::Status finish() const;
    // Whether `onSamples` said stop.
    bool stoppedByListener() const { return stopped_ && !failure_; }
    // Whether the stream stopped for a failure of its own: its header, or `onFormat`'s error.
    bool refused() const { return failure_.has_value(); }

private:
    bool readHeader();
    bool handOn(std::string_view samples);
    bool refuse(std::string message);

    std::function<platform::Status(PcmFormat)> onFormat_;
    platform::PieceListener onSamples_;
    std::string header_;
    std::optional<PcmFormat> format_;
    bool inSamples_ = false;
    std::string partFrame_;
    std::optional<platform::Error> failure_;
    bool stopped_ = false;
};

}  // namespace zorvane
