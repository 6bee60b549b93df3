#pragma once

#include "config/config.h"
#include "handler/openai/cors.h"
#include "platform/http/router.h"
#include "service/stt_service.h"

namespace zorvane {

// The live transcription socket at /v1/realtime: the upgrade is let through with the key and from
// the origins the other /v1/ routes take, and each socket gets its session.
class RealtimeRoute {
public:
    RealtimeRoute(const STTService& stt, const Config& cfg);
    void RegisterRoutes(platform::Router& mux) const;

private:
    void handle(platform::Request& r, platform::Response& w) const;

    const STTService* stt;
    const Config* cfg;
    CorsPolicy cors;
};

}  // namespace zorvane
