#include "handler/native/stt_handler.h"

#include "handler/common/json_reply.h"
#include "handler/common/multipart_upload.h"
#include "handler/native/engine_status_json.h"
#include "handler/native/failure_reply.h"
#include "platform/formats/multipart.h"
#include "platform/formats/query_string.h"
#include "platform/os/logger.h"
#include "platform/os/monotonic_clock.h"
#include "service/audio_containers.h"

namespace zorvane {
namespace {

using platform::Json;

constexpr std::string_view formFailure = "文件过大或解析失败，最大支持 10MB";

Json failureReply(std::string_view message) { return Json::objectSortedByKey().set("error", message).set("success", false); }

struct TranscribeForm {
    platform::MultipartForm multipart;
    platform::FormValues query;
};

// Reads the upload into `body` and parses it; the form's views point into `body`.
platform::Result<TranscribeForm> parseTranscribeForm(platform::Request& r, std::string& body) {
    auto multipart = readMultipartForm(r, body);
    if (!multipart) return platform::fail(std::move(multipart.error()));
    auto query = platform::parseQuery(r.rawQuery());
    if (!query) return platform::fail(std::move(query.error()));
    return TranscribeForm{std::move(*multipart), std::move(*query)};
}

}  // namespace

STTHandler NewSTTHandler(const STTService& svc, const Config& cfg) { return STTHandler(svc, cfg); }

void STTHandler::RegisterRoutes(platform::Router& mux) const {
    using platform::Runs;
    mux.handle("/api/v1/transcribe", [this](auto& r, auto& w) { handleTranscribe(r, w); }, Runs::onOwnThread,
               [this](const platform::Request& r) {
                   if (r.method() != "POST") return platform::BodyRead{};
                   return multipartFormRead(r, static_cast<std::uint64_t>(cfg->MaxAudioSize));
               });
    mux.handle("/api/v1/health", [this](auto& r, auto& w) { handleHealth(r, w); }, Runs::onEventLoop);
    mux.handle("/api/v1/status", [this](auto& r, auto& w) { handleStatus(r, w); }, Runs::onEventLoop);
}

void STTHandler::handleTranscribe(platform::Request& r, platform::Response& w) const {
    if (!methodAllowed(r, w, "POST")) return;
    r.limitBody(static_cast<std::uint64_t>(cfg->MaxAudioSize));

    std::string body;
    auto form = parseTranscribeForm(r, body);
    if (!form) return writeError(w, 400, formFailure);

    auto audio = form->multipart.files.find("audio");
    if (audio == form->multipart.files.end() || audio->second.empty()) return writeError(w, 400, "缺少 audio 文件字段");
    const platform::FilePart& file = audio->second.front();

    std::string_view audioData = file.content;
    if (audioData.empty()) return writeError(w, 400, "音频文件为空");

    std::string language = platform::firstValue(form->query, "language")
                               .or_else([&] { return platform::firstValue(form->multipart.values, "language"); })
                               .value_or("");

    std::string format = inferFormat(file.fileName);
    if (!nativeUploadFormat(format))
        return writeError(w, 400, "不支持的音频格式: " + format + "，支持的格式: " + nativeUploadFormatList());

    auto place = svc->JoinWhisperLine();
    if (!place) {
        platform::log("[stt-handler] 转录被拒绝: " + place.error().message());
        return writeFailure(w, place.error().kind(), failureReply(place.error().message()));
    }

    platform::MonotonicClock clock;
    auto text = svc->Transcribe(std::move(*place), audioData, format, language, [&r] { return r.clientGone(); });
    std::int64_t durationMs = clock.elapsedNanoseconds() / 1000000;

    if (!text) {
        platform::log("[stt-handler] 转录失败: " + text.error().message());
        return writeFailure(w, text.error().kind(), failureReply(text.error().message()));
    }

    std::string actualLang = language.empty() ? cfg->WhisperLanguage : language;
    writeJSON(w, 200,
              Json::objectSortedByKey()
                  .set("success", true)
                  .set("text", std::move(*text))
                  .set("language", std::move(actualLang))
                  .set("duration_ms", durationMs));
}

void STTHandler::handleHealth(platform::Request& r, platform::Response& w) const {
    if (!methodAllowed(r, w, "GET")) return;
    RecognitionStatus recognition = svc->GetStatus();
    Json reply = statusReply(recognition);
    reply.set("status", recognition.available() ? "ok" : "degraded");
    writeJSON(w, 200, reply);
}

void STTHandler::handleStatus(platform::Request& r, platform::Response& w) const {
    if (!methodAllowed(r, w, "GET")) return;
    writeJSON(w, 200, statusReply(svc->GetStatus()));
}

Json STTHandler::statusReply(const RecognitionStatus& recognition) const {
    Json reply = Json::objectSortedByKey();
    reply.set("service", "zorvane").set("stt", recognitionStatusJson(recognition));
    if (ttsSvc) reply.set("tts", synthesisStatusJson(ttsSvc->GetEngineStatus()));
    return reply;
}

std::string inferFormat(std::string_view filename) {
    std::string extension = lowerExtensionOf(filename);
    const AudioContainer* container =
        extension.empty() ? nullptr : uploadContainerOfExtension(extension.substr(1), UploadRoute::native);
    return container ? std::string(container->format) : extension;
}

}  // namespace zorvane
