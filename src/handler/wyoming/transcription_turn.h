#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "handler/wyoming/services.h"
#include "platform/wyoming/conversation.h"
#include "service/pcm_audio.h"

namespace zorvane {

// Speech to text on one connection: transcribe names the language, audio-start opens the audio,
// audio-chunk payloads gather under the cap, and audio-stop hands them to the whisper program
// in a job of the connection, which answers transcript-start, a transcript-chunk per segment,
// transcript and transcript-stop.
class TranscriptionTurn {
public:
    // The audio of one transcription is held to the upload cap of the HTTP routes.
    TranscriptionTurn(WyomingServices services, std::shared_ptr<platform::wyoming::Peer> peer)
        : services_(std::move(services)), peer_(std::move(peer)) {}

    // False for an event that is none of its own.
    bool onEvent(const platform::wyoming::Event& event);

private:
    void onTranscribe(const platform::JsonDocument& data);
    void onAudioStart(const platform::JsonDocument& data);
    void onAudioChunk(const platform::wyoming::Event& event);
    void onAudioStop();
    void endWith(const platform::Error& error);

    WyomingServices services_;
    std::shared_ptr<platform::wyoming::Peer> peer_;
    std::string language_;              // as transcribe gave it, without its region
    std::optional<PcmFormat> format_;   // audio-start's, while audio comes
    std::string audio_;
};

}  // namespace zorvane
