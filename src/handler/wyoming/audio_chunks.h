#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/wyoming/conversation.h"
#include "service/pcm_audio.h"

namespace zorvane {

// One group of synthesized audio as events: audio-start, audio-chunk of 1024 frames each (the
// last may be shorter), audio-stop. Pieces come in any size; only whole frames go out.
class AudioChunks {
public:
    static constexpr std::size_t framesPerChunk = 1024;

    explicit AudioChunks(platform::wyoming::Peer& peer) : peer_(&peer) {}

    void start(PcmFormat format);
    // False once the client has left, which stops the programs.
    bool add(std::string_view pcm);
    // What is left in whole frames, then audio-stop; audio-start first when no audio came.
    void stop(PcmFormat whenNoneCame);

private:
    bool sendChunk(std::string_view pcm);

    platform::wyoming::Peer* peer_;
    PcmFormat format_{};
    bool started_ = false;
    std::string pending_;  // less than a chunk
};

}  // namespace zorvane
