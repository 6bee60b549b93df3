#pragma once

#include <memory>

#include "config/config.h"
#include "handler/wyoming/voices.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

namespace zorvane {

// What a Wyoming conversation works with; the engines and the configuration outlive every
// connection, the voices are shared with the jobs that may outlive one.
struct WyomingServices {
    const STTService* stt;
    const TTSService* tts;
    const Config* cfg;
    std::shared_ptr<VoiceCatalog> voices;
};

}  // namespace zorvane
