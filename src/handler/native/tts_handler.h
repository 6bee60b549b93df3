#pragma once

#include <string>

#include "platform/error.h"
#include "platform/http/router.h"
#include "service/tts_service.h"

namespace zorvane {

struct TTSSynthesizeRequest {
    std::string Text;
    std::string Voice;
    std::string Rate;
};

// Synthesis, voice list and synthesis status routes.
class TTSHandler {
public:
    explicit TTSHandler(const TTSService& svc) : svc(&svc) {}

    void RegisterRoutes(platform::Router& mux) const;

    void handleSynthesize(platform::Request& r, platform::Response& w) const;
    void handleVoices(platform::Request& r, platform::Response& w) const;
    void handleStatus(platform::Request& r, platform::Response& w) const;

private:
    const TTSService* svc;
};

TTSHandler NewTTSHandler(const TTSService& svc);

// The request record from the body's first JSON value. Members apply in body order, a
// repeated key included; keys match exactly or, failing that, in any letter case; null
// leaves a field as it is; other keys are ignored.
platform::Result<TTSSynthesizeRequest> decodeSynthesizeRequest(platform::Request& r);

}  // namespace zorvane
