#include <cstdint>
#include <vector>

#include "handler/common/json_reply.h"
#include "handler/common/request_body.h"
#include "handler/openai/errors.h"
#include "handler/openai/field_checks.h"
#include "handler/openai/openai_handler.h"
#include "handler/common/shown_failure.h"
#include "handler/openai/speech_stream.h"
#include "handler/openai/voices.h"
#include "platform/formats/json_tree.h"
#include "platform/formats/text.h"
#include "platform/os/logger.h"
#include "service/speech.h"

namespace zorvane {
namespace {

using platform::ErrorKind;
using platform::Json;
using platform::JsonDocument;

constexpr std::size_t maxInputCharacters = 4096;
constexpr double slowest = 0.25;
constexpr double fastest = 4.0;

// The members a speech request is read from, here and in speechStreamFormat; the others are
// dropped as they are parsed.
bool isSpeechMember(std::string_view key) {
    return key == "input" || key == "voice" || key == "response_format" || key == "speed" || key == "stream_format";
}

// A member that is absent or null counts as not given.
const JsonDocument* given(const JsonDocument& body, std::string_view key) {
    const JsonDocument* member = body.find(key);
    return member && !member->isNull() ? member : nullptr;
}

std::expected<SpeechRequest, Refusal> speechRequest(const JsonDocument& body) {
    if (!body.members())
        return std::unexpected(Refusal{ErrorKind::badInput, "The request body must be a JSON object.", ""});
    SpeechRequest request;

    const JsonDocument* input = given(body, "input");
    if (!input || !input->text() || input->text()->empty())
        return std::unexpected(Refusal{ErrorKind::badInput, "Missing required parameter: 'input'.", "input"});
    if (auto refused = nulRefusal("input", *input->text())) return std::unexpected(std::move(*refused));
    if (platform::characterCount(*input->text()) > maxInputCharacters)
        return std::unexpected(Refusal{ErrorKind::badInput, "'input' is longer than 4096 characters.", "input"});
    if (platform::trimSpace(*input->text()).empty())
        return std::unexpected(Refusal{ErrorKind::badInput, "'input' holds only white space.", "input"});
    request.text = *input->text();

    // A voice refused is one that is not there, whatever the reason: no retry can bring it.
    const JsonDocument* voice = given(body, "voice");
    if (voice && voice->members())
        return std::unexpected(Refusal{ErrorKind::notFound,
                                       "Custom voices are not supported: 'voice' must be the name of a built-in voice.",
                                       "voice"});
    if (!voice || !voice->text() || voice->text()->empty())
        return std::unexpected(Refusal{ErrorKind::notFound, "Missing required parameter: 'voice'.", "voice"});
    if (auto refused = nulRefusal("voice", *voice->text())) return std::unexpected(std::move(*refused));
    if (!isVoiceName(*voice->text()))
        return std::unexpected(Refusal{ErrorKind::notFound, "'" + *voice->text() + "' is not a voice name.", "voice"});
    request.voice = *voice->text();
    request.voiceFor = mappedVoiceFor;

    if (const JsonDocument* format = given(body, "response_format")) {
        const AudioContainer* named = format->text() ? speechContainerNamed(*format->text()) : nullptr;
        if (!named)
            return std::unexpected(Refusal{ErrorKind::badInput,
                                           "'response_format' must be one of " + speechFormatList() + ".",
                                           "response_format"});
        request.format = named;
    }

    if (const JsonDocument* speed = given(body, "speed")) {
        if (!speed->number() || *speed->number() < slowest || *speed->number() > fastest)
            return std::unexpected(Refusal{ErrorKind::badInput, "'speed' must be a number from 0.25 to 4.0.", "speed"});
        request.speed = *speed->number();
    }
    return request;
}

}  // namespace

void OpenAIHandler::handleSpeech(platform::Request& r, platform::Response& w) const {
    r.limitBody(speechBodyCap);
    auto raw = readRequestBody(r);
    if (!raw) return writeUnreadBody(w, raw.error(), speechBodyCap, "The request body could not be read.");
    auto body = platform::parseJsonDocument(*raw, isSpeechMember);
    if (!body)
        return writeOpenAIFailure(w, ErrorKind::badInput,
                                  "We could not parse the JSON body of your request: " + body.error().message());
    auto request = speechRequest(*body);
    if (!request) return writeOpenAIFailure(w, request.error());
    auto streamFormat = speechStreamFormat(*body);
    if (!streamFormat) return writeOpenAIFailure(w, streamFormat.error());

    if (auto available = tts->CheckAvailable(); !available) {
        platform::log("[openai-handler] TTS 引擎不可用");
        return writeOpenAIFailure(w, available.error().kind(), available.error().message());
    }
    auto place = tts->JoinSynthesisLine();
    if (!place) {
        platform::log("[openai-handler] 合成被拒绝: " + place.error().message());
        return writeOpenAIFailure(w, ErrorKind::busy,
                                  "Too many speech requests are waiting for the engine; retry shortly.");
    }
    SpeechStream stream(w, *request->format, *streamFormat);
    auto audio = speak(*tts, std::move(*place), *request, stream.audio(), [&r] { return r.clientGone(); });
    if (!audio && !stream.started() && audio.error().kind() == ErrorKind::notFound)
        return writeOpenAIFailure(w, audio.error().kind(),
                                  "The voice '" + request->voice +
                                      "' is not available on this server; GET /v1/audio/voices lists the voices.",
                                  "voice");
    if (!audio) {
        platform::log("[openai-handler] TTS 合成失败: " + audio.error().message());
        std::string shown = "TTS 合成失败: " + std::string(shownFailure(audio.error()));
        if (stream.started()) return stream.fail(audio.error().kind(), shown);
        return writeOpenAIFailure(w, audio.error().kind(), shown);
    }
    stream.finish(*request);
}

void OpenAIHandler::handleVoices(platform::Request&, platform::Response& w) const {
    std::vector<Json> voices;
    for (std::string_view name : openAIVoiceNames()) voices.emplace_back(name);
    for (const auto& voice : tts->GetVoices()) voices.emplace_back(voice.Name);
    writeJSON(w, 200, Json::objectSortedByKey().set("voices", std::move(voices)));
}

}  // namespace zorvane
