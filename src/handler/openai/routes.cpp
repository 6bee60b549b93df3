#include "handler/openai/openai_handler.h"

#include <chrono>

#include "handler/common/api_key.h"
#include "handler/common/multipart_upload.h"
#include "handler/openai/errors.h"

namespace zorvane {
namespace {

using Member = void (OpenAIHandler::*)(platform::Request&, platform::Response&) const;

// What a route's handler reads of the body once it is admitted.
enum class Reads { nothing, upload, wholeBody };

}  // namespace

OpenAIHandler::OpenAIHandler(const STTService& stt, const TTSService& tts, const Config& cfg)
    : stt(&stt), tts(&tts), cfg(&cfg), cors(CorsPolicy::fromSetting(cfg.CorsOrigins)),
      startedAt(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count()) {}

OpenAIHandler NewOpenAIHandler(const STTService& stt, const TTSService& tts, const Config& cfg) {
    return OpenAIHandler(stt, tts, cfg);
}

void OpenAIHandler::RegisterRoutes(platform::Router& mux) const {
    using platform::Runs;
    struct Entry {
        std::string_view path;
        std::string_view method = {};  // empty: the handler checks it
        Member member;
        Runs runs;
        bool subtree = false;
        Reads reads = Reads::nothing;
    };
    const Entry entries[] = {
        {.path = "/v1/audio/transcriptions", .method = "POST", .member = &OpenAIHandler::handleTranscriptions,
         .runs = Runs::onOwnThread, .reads = Reads::upload},
        {.path = "/v1/audio/translations", .method = "POST", .member = &OpenAIHandler::handleTranslations,
         .runs = Runs::onOwnThread, .reads = Reads::upload},
        {.path = "/v1/audio/speech", .method = "POST", .member = &OpenAIHandler::handleSpeech,
         .runs = Runs::onOwnThread, .reads = Reads::wholeBody},
        // edge-tts may be asked for its voices.
        {.path = "/v1/audio/voices", .method = "GET", .member = &OpenAIHandler::handleVoices, .runs = Runs::onOwnThread},
        {.path = "/v1/models", .method = "GET", .member = &OpenAIHandler::handleModels, .runs = Runs::onEventLoop},
        {.path = "/v1/models/", .method = "GET", .member = &OpenAIHandler::handleModel, .runs = Runs::onEventLoop,
         .subtree = true},
        {.path = "/v1/", .member = &OpenAIHandler::handleUnknown, .runs = Runs::onEventLoop, .subtree = true},
    };
    for (const Entry& entry : entries) {
        auto admitted = [this, method = entry.method, member = entry.member](platform::Request& r,
                                                                             platform::Response& w) {
            if (r.method() == "OPTIONS") return cors.answerPreflight(r, w);
            cors.allowOrigin(r, w);
            if (!keyAccepted(r, w, cfg->APIKey)) return;
            if (!method.empty() && r.method() != method)
                return writeOpenAIError(w, 405, "Method " + r.method() + " is not allowed on " + r.path() + ".");
            (this->*member)(r, w);
        };
        platform::BodyReadPlan bodyRead;
        if (entry.reads != Reads::nothing)
            bodyRead = [this, method = entry.method, reads = entry.reads](const platform::Request& r) {
                auto cap = static_cast<std::uint64_t>(cfg->MaxAudioSize);
                if (!keyMatches(r, cfg->APIKey) || r.method() != method) return platform::BodyRead{};
                if (reads == Reads::upload) return multipartFormRead(r, cap);
                return platform::BodyRead{platform::BodyRead::Extent::whole, speechBodyCap};
            };
        if (entry.subtree)
            mux.handleSubtree(std::string(entry.path), std::move(admitted), entry.runs, std::move(bodyRead));
        else
            mux.handle(std::string(entry.path), std::move(admitted), entry.runs, std::move(bodyRead));
    }
}

void OpenAIHandler::handleUnknown(platform::Request& r, platform::Response& w) const {
    writeOpenAIError(w, 404, "Unknown request URL: " + r.method() + " " + r.path() + ".", "", "unknown_url");
}

}  // namespace zorvane
