#include "handler/native/tts_handler.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "handler/common/json_reply.h"
#include "handler/native/engine_status_json.h"
#include "handler/native/failure_reply.h"
#include "platform/formats/ascii.h"
#include "platform/formats/json_first_object.h"
#include "platform/os/logger.h"
#include "service/audio_containers.h"

namespace zorvane {
namespace {

using platform::Json;

// The longest text the programs take as one argument is 128 KiB; written with every byte
// escaped (\u00XX, six bytes a byte) it is 768 KiB, and the rest of a request fits in what is
// left, so no body the programs could speak is refused.
constexpr std::uint64_t synthesisBodyCap = 1024 * 1024;

struct Field {
    std::string_view key;
    std::string TTSSynthesizeRequest::*member;
};
constexpr std::array<Field, 3> fields = {{{.key = "text", .member = &TTSSynthesizeRequest::Text},
                                          {.key = "voice", .member = &TTSSynthesizeRequest::Voice},
                                          {.key = "rate", .member = &TTSSynthesizeRequest::Rate}}};

// The field a member fills: the one of its key, else the one of its key in another letter case.
const Field* fieldFor(std::string_view key) {
    for (const Field& field : fields)
        if (key == field.key) return &field;
    for (const Field& field : fields)
        if (platform::equalsIgnoringAsciiCase(key, field.key)) return &field;
    return nullptr;
}

Json unavailableReply(std::string_view message) {
    return Json::objectSortedByKey().set("code", "TTS_UNAVAILABLE").set("error", message).set("install", synthesisInstallCommand());
}

}  // namespace

TTSHandler NewTTSHandler(const TTSService& svc) { return TTSHandler(svc); }

void TTSHandler::RegisterRoutes(platform::Router& mux) const {
    using platform::Runs;
    mux.handle("/api/v1/tts/synthesize", [this](auto& r, auto& w) { handleSynthesize(r, w); }, Runs::onOwnThread,
               [](const platform::Request& r) {
                   if (r.method() != "POST") return platform::BodyRead{};
                   return platform::BodyRead{platform::BodyRead::Extent::firstJsonValue, synthesisBodyCap};
               });
    // The voice list may wait on edge-tts; the status only looks at PATH.
    mux.handle("/api/v1/tts/voices", [this](auto& r, auto& w) { handleVoices(r, w); }, Runs::onOwnThread);
    mux.handle("/api/v1/tts/status", [this](auto& r, auto& w) { handleStatus(r, w); }, Runs::onEventLoop);
}

platform::Result<TTSSynthesizeRequest> decodeSynthesizeRequest(platform::Request& r) {
    auto members = platform::readFirstJsonObject([&r](std::span<char> into) { return r.readBody(into); },
                                                 [](std::string_view key) { return fieldFor(key) != nullptr; });
    if (!members) return platform::fail(std::move(members.error()));
    TTSSynthesizeRequest req;
    if (!*members) return req;
    for (auto& member : **members) {
        if (member.kind == platform::JsonMember::Kind::null) continue;
        if (member.kind == platform::JsonMember::Kind::other)
            return platform::fail("json: cannot unmarshal " + member.typeName + " into field \"" + member.key +
                                  "\" of type string");
        req.*(fieldFor(member.key)->member) = std::move(member.text);
    }
    return req;
}

void TTSHandler::handleSynthesize(platform::Request& r, platform::Response& w) const {
    if (!methodAllowed(r, w, "POST")) return;

    r.limitBody(synthesisBodyCap);
    auto req = decodeSynthesizeRequest(r);
    if (!req && req.error().kind() == platform::ErrorKind::tooLarge)
        return writeError(w, 413, "请求体过大，最大支持 " + std::to_string(synthesisBodyCap / 1024 / 1024) + "MB");
    if (!req) return writeError(w, 400, "请求体解析失败: " + req.error().message());
    if (req->Text.empty()) return writeError(w, 400, "text 字段不能为空");

    if (auto available = svc->CheckAvailable(); !available) {
        platform::log("[tts-handler] TTS 引擎不可用");
        return writeJSON(w, 503, unavailableReply(available.error().message()));
    }

    auto place = svc->JoinSynthesisLine();
    if (!place) {
        platform::log("[tts-handler] 合成被拒绝: " + place.error().message());
        return writeFailure(w, place.error().kind(), Json::objectSortedByKey().set("error", place.error().message()));
    }
    auto audio = svc->Synthesize(std::move(*place), req->Text, req->Voice, req->Rate, [&r] { return r.clientGone(); });
    if (!audio) {
        platform::log("[tts-handler] TTS 合成失败: " + audio.error().message());
        return writeFailure(w, audio.error().kind(),
                            Json::objectSortedByKey().set("error", "TTS 合成失败: " + audio.error().message()));
    }

    w.setHeader("Content-Type", std::string(speechContainerNamed(audio->format)->contentType));
    w.setHeader("Content-Disposition", "inline; filename=synthesized." + audio->format);
    w.writeStatus(200);
    w.writeBody(std::move(audio->audioData));
}

void TTSHandler::handleVoices(platform::Request& r, platform::Response& w) const {
    if (!methodAllowed(r, w, "GET")) return;
    std::vector<Json> voices;
    for (const auto& voice : svc->GetVoices()) voices.push_back(voiceToJson(voice));
    std::int64_t count = static_cast<std::int64_t>(voices.size());
    writeJSON(w, 200, Json::objectSortedByKey().set("voices", std::move(voices)).set("count", count));
}

void TTSHandler::handleStatus(platform::Request& r, platform::Response& w) const {
    if (!methodAllowed(r, w, "GET")) return;
    writeJSON(w, 200, Json::objectSortedByKey().set("service", "zorvane").set("tts", synthesisStatusJson(svc->GetEngineStatus())));
}

}  // namespace zorvane
