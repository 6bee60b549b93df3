#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace zorvane {

// Raw interleaved samples: `width` bytes a sample (1 unsigned 8-bit, 2 signed 16-bit
// little-endian, 4 signed 32-bit little-endian), `channels` samples a frame, `rate` frames a second.
struct PcmFormat {
    unsigned rate;
    unsigned width;
    unsigned channels;
    bool operator==(const PcmFormat&) const = default;
};

// Whether samples in `f` are already what the recognizer takes: 16 kHz, 16-bit, mono.
bool isRecognitionFormat(PcmFormat f);

// The samples `pcm`, in `from`, as 16 kHz signed 16-bit little-endian mono: the channels
// averaged, the rate changed by libsoxr. The whole recording at once: each call starts its filter
// afresh. Fails as badInput for a format it cannot read or a length that is not whole frames.
platform::Result<std::string> toRecognitionPcm(std::string_view pcm, PcmFormat from);

// A WAV file of 16 kHz mono 16-bit samples: the canonical 44-byte header, then the samples.
std::string wavFile(std::string_view pcm16Mono16k);

}  // namespace zorvane
