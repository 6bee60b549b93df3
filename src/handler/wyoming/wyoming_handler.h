#pragma once

#include <memory>

#include "config/config.h"
#include "handler/wyoming/services.h"
#include "platform/wyoming/conversation.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

namespace zorvane {

// What serves the connections of the Wyoming listener: describe, speech to text and text to
// speech, on the engines the HTTP routes use.
class WyomingHandler {
public:
    WyomingHandler(const STTService& stt, const TTSService& tts, const Config& cfg)
        : services_{.stt = &stt, .tts = &tts, .cfg = &cfg, .voices = std::make_shared<VoiceCatalog>(tts)} {}

    // A conversation for each new connection.
    platform::wyoming::ConversationMaker conversations() const;

private:
    WyomingServices services_;
};

}  // namespace zorvane
