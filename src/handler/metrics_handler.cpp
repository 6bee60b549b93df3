#include "handler/metrics_handler.h"

#include "handler/json_reply.h"
#include "handler/openai_reply.h"
#include "platform/os/program_lookup.h"

namespace zorvane {

void MetricsHandler::RegisterRoutes(platform::Router& mux) const {
    mux.handle("/metrics", [this](auto& r, auto& w) { handleMetrics(r, w); }, platform::Runs::onEventLoop);
}

void MetricsHandler::handleMetrics(platform::Request& r, platform::Response& w) const {
    if (!keyAccepted(r, w, cfg->APIKey)) return;
    if (!methodAllowed(r, w, "GET")) return;
    w.setHeader("Content-Type", std::string(platform::metrics::expositionType));
    w.writeBody(platform::metrics::exposition(readiness()));
}

std::vector<platform::metrics::GaugeFamily> MetricsHandler::readiness() const {
    platform::Json recognition = stt->GetStatus();
    auto flag = [&](const char* member) { return recognition.find(member)->isTrue() ? 1.0 : 0.0; };
    auto ready = [](bool yes) { return yes ? 1.0 : 0.0; };
    return {
        {"zorvane_engine_ready",
         "Whether an engine can work now (stt: the whisper program and its model; tts: a speaking program).",
         "engine",
         {{"stt", flag("available")}, {"tts", ready(tts->IsAvailable())}}},
        {"zorvane_program_available",
         "Whether an outside program is installed.",
         "program",
         {{"whisper", flag("binary_available")},
          {"ffmpeg", ready(platform::findProgram("ffmpeg").has_value())},
          {"espeak-ng", ready(tts->espeakAvailable())},
          {"edge-tts", ready(tts->edgeTTSAvailable())}}},
        {"zorvane_whisper_model_present", "Whether the configured whisper model file is there.", "",
         {{"", flag("model_loaded")}}},
    };
}

}  // namespace zorvane
