#pragma once

#include <string_view>

#include "config/config.h"
#include "platform/http/router.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

namespace zorvane {

// The OpenAI-compatible audio API under "/v1/", on the same two engines as the native routes.
// Every route first asks for the configured key, then checks the method.
class OpenAIHandler {
public:
    OpenAIHandler(const STTService& stt, const TTSService& tts, const Config& cfg) : stt(&stt), tts(&tts), cfg(&cfg) {}

    void RegisterRoutes(platform::Router& mux) const;

    void handleTranscriptions(platform::Request& r, platform::Response& w) const;
    void handleTranslations(platform::Request& r, platform::Response& w) const;
    void handleSpeech(platform::Request& r, platform::Response& w) const;
    void handleVoices(platform::Request& r, platform::Response& w) const;
    void handleModels(platform::Request& r, platform::Response& w) const;
    void handleModel(platform::Request& r, platform::Response& w) const;
    void handleUnknown(platform::Request& r, platform::Response& w) const;

private:
    // Transcriptions and translations differ only in the task.
    void transcribe(platform::Request& r, platform::Response& w, bool translate) const;

    const STTService* stt;
    const TTSService* tts;
    const Config* cfg;
};

OpenAIHandler NewOpenAIHandler(const STTService& stt, const TTSService& tts, const Config& cfg);

}  // namespace zorvane
