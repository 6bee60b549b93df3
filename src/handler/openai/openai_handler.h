#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "handler/openai/cors.h"
#include "platform/http/router.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

namespace zorvane {

// The body cap of a speech request. Its input is at most 4,096 characters; each written as
// escapes (a surrogate pair, twelve bytes) is 48 KiB, and the other fields fit in the rest.
inline constexpr std::uint64_t speechBodyCap = 64 * 1024;

// The OpenAI-compatible audio API under "/v1/", on the same two engines as the native routes.
// An entry of /v1/models.
struct OpenAIModel {
    std::string id;
    std::int64_t created;  // Unix seconds
};

// Every route answers a CORS preflight itself; for any other method it first asks for the
// configured key, then checks the method.
class OpenAIHandler {
public:
    OpenAIHandler(const STTService& stt, const TTSService& tts, const Config& cfg);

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
    std::vector<OpenAIModel> models() const;

    const STTService* stt;
    const TTSService* tts;
    const Config* cfg;
    CorsPolicy cors;
    std::int64_t startedAt;  // Unix seconds: the "created" of the model aliases
};

OpenAIHandler NewOpenAIHandler(const STTService& stt, const TTSService& tts, const Config& cfg);

}  // namespace zorvane
