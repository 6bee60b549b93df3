#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/formats/json_writer.h"
#include "platform/http/router.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

namespace zorvane {

// Transcription, health and status routes.
class STTHandler {
public:
    STTHandler(const STTService& svc, const Config& cfg) : svc(&svc), cfg(&cfg) {}

    // Lets health and status report the synthesis engine too.
    void SetTTSService(const TTSService& tts) { ttsSvc = &tts; }
    void RegisterRoutes(platform::Router& mux) const;

    void handleTranscribe(platform::Request& r, platform::Response& w) const;
    void handleHealth(platform::Request& r, platform::Response& w) const;
    void handleStatus(platform::Request& r, platform::Response& w) const;

private:
    // "service", "stt" and, with a synthesis engine attached, "tts".
    platform::Json statusReply(const RecognitionStatus& recognition) const;

    const STTService* svc;
    const TTSService* ttsSvc = nullptr;
    const Config* cfg;
};

STTHandler NewSTTHandler(const STTService& svc, const Config& cfg);

// The format token of an upload's file name: one the native route takes (the container table's
// native extensions), or the lower-cased extension itself, with its dot, when it is none of those.
std::string inferFormat(std::string_view filename);

}  // namespace zorvane
