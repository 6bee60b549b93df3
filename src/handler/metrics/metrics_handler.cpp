#include "handler/metrics/metrics_handler.h"

#include "handler/common/api_key.h"
#include "handler/common/json_reply.h"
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
    RecognitionStatus recognition = stt->GetStatus();
    SynthesisStatus synthesis = tts->GetEngineStatus();
    auto ready = [](bool yes) { return yes ? 1.0 : 0.0; };
    std::vector<std::pair<std::string, double>> programs = {
        {"whisper", ready(recognition.binaryAvailable)},
        {"ffmpeg", ready(platform::findProgram("ffmpeg").has_value())}};
    // The speaking programs, the least preferred first.
    for (auto program = synthesis.programs.rbegin(); program != synthesis.programs.rend(); ++program)
        programs.emplace_back(std::string(program->name), ready(program->installed));
    return {
        {"zorvane_engine_ready",
         "Whether an engine can work now (stt: the whisper program and its model; tts: a speaking program).",
         "engine",
         {{"stt", ready(recognition.available())}, {"tts", ready(synthesis.available())}}},
        {"zorvane_program_available", "Whether an outside program is installed.", "program", std::move(programs)},
        {"zorvane_whisper_model_present", "Whether the configured whisper model file is there.", "",
         {{"", ready(recognition.modelLoaded)}}},
    };
}

}  // namespace zorvane
