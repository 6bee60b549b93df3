#pragma once

#include <vector>

#include "config/config.h"
#include "platform/http/router.h"
#include "platform/metrics/metrics.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

namespace zorvane {

// GET /metrics: the Prometheus text format, behind the configured key like the "/v1/" routes.
class MetricsHandler {
public:
    MetricsHandler(const STTService& stt, const TTSService& tts, const Config& cfg) : stt(&stt), tts(&tts), cfg(&cfg) {}

    void RegisterRoutes(platform::Router& mux) const;
    void handleMetrics(platform::Request& r, platform::Response& w) const;

    // Whether each engine, program and the model are ready, looked up now.
    std::vector<platform::metrics::GaugeFamily> readiness() const;

private:
    const STTService* stt;
    const TTSService* tts;
    const Config* cfg;
};

}  // namespace zorvane
