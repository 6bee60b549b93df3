#pragma once

#include <memory>
#include <optional>
#include <string>

#include "handler/wyoming/services.h"
#include "platform/wyoming/conversation.h"
#include "service/pcm_audio.h"
#include "service/sentences.h"

namespace zorvane {

// Text to speech on one connection. synthesize speaks its text as one group of audio events;
// synthesize-start opens a stream whose synthesize-chunk text is spoken a sentence at a time
// as sentences complete, every group in the format of the first, until synthesize-stop speaks
// the rest and answers synthesize-stopped. Each group is a job of the connection, in order.
class SynthesisTurn {
public:
    SynthesisTurn(WyomingServices services, std::shared_ptr<platform::wyoming::Peer> peer)
        : services_(std::move(services)), peer_(std::move(peer)) {}

    // False for an event that is none of its own.
    bool onEvent(const platform::wyoming::Event& event);

    // What the groups of one stream share: the voice, and the format the first group had.
    struct Stream {
        std::string voice;
        std::optional<PcmFormat> format = {};
    };

private:
    void onSynthesize(const platform::JsonDocument& data);
    void onStart(const platform::JsonDocument& data);
    void onChunk(const platform::JsonDocument& data);
    void onStop();
    // The voice a synthesize or synthesize-start asks for, as the engine in use has it.
    std::string voiceAskedIn(const platform::JsonDocument& data);
    void speakInTurn(std::string text, std::shared_ptr<Stream> stream);

    WyomingServices services_;
    std::shared_ptr<platform::wyoming::Peer> peer_;
    std::optional<SentenceSplitter> sentences_;  // while a stream is open
    std::shared_ptr<Stream> stream_;
};

}  // namespace zorvane
