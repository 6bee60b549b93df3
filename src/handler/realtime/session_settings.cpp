#include "handler/realtime/session_settings.h"

#include <algorithm>
#include <array>

#include "service/whisper_languages.h"

namespace zorvane {
namespace {

using platform::Json;
using platform::JsonDocument;

// The lowest and highest rate of 16-bit audio taken.
constexpr unsigned lowestRate = 8000;
constexpr unsigned highestRate = 48000;
// The longest padding or silence a turn may be told to wait for.
constexpr double longestWaitMs = 10000;

struct FormatName {
    std::string_view current;  // session.update's format type
    std::string_view beta;     // transcription_session.update's input_audio_format
    LiveEncoding encoding;
};
constexpr std::array formatNames{
    FormatName{.current = "audio/pcm", .beta = "pcm16", .encoding = LiveEncoding::pcm16},
    FormatName{.current = "audio/pcmu", .beta = "g711_ulaw", .encoding = LiveEncoding::muLaw},
    FormatName{.current = "audio/pcma", .beta = "g711_alaw", .encoding = LiveEncoding::aLaw},
};

const FormatName& nameOf(LiveEncoding encoding) {
    return *std::ranges::find(formatNames, encoding, &FormatName::encoding);
}

RealtimeError invalid(std::string param, std::string message) {
    return {.code = "invalid_value", .message = std::move(message), .param = std::move(param)};
}

RealtimeError wrongType(std::string param, std::string_view expected) {
    return {.code = "invalid_type", .message = "Invalid type for '" + param + "': expected " + std::string(expected) + ".",
            .param = std::move(param)};
}

// The members of an update that are given, with their parameter names for errors.
struct Place {
    const JsonDocument* value;
    std::string param;
    const JsonDocument* member(std::string_view key) const { return value ? value->find(key) : nullptr; }
    Place at(std::string_view key) const { return {member(key), param + "." + std::string(key)}; }
};

std::optional<RealtimeError> applyText(std::string& into, const Place& place) {
    if (!place.value || place.value->isNull()) return std::nullopt;
    const std::string* text = place.value->text();
    if (!text) return wrongType(place.param, "a string");
    into = *text;
    return std::nullopt;
}

std::optional<RealtimeError> applyFormat(LiveFormat& into, const Place& place, SessionShape shape) {
    if (!place.value || place.value->isNull()) return std::nullopt;
    const std::string* type = shape == SessionShape::beta ? place.value->text() : nullptr;
    Place typePlace = place;
    if (shape == SessionShape::current) {
        if (!place.value->members()) return wrongType(place.param, "an object");
        typePlace = place.at("type");
        type = typePlace.value ? typePlace.value->text() : nullptr;
    }
    if (!type) return wrongType(typePlace.param, "a string");
    auto known = std::ranges::find_if(formatNames, [&](const FormatName& name) {
        return *type == (shape == SessionShape::beta ? name.beta : name.current);
    });
    if (known == formatNames.end()) {
        std::string supported;
        for (const FormatName& name : formatNames)
            supported += std::string(supported.empty() ? "" : ", ") + "'" +
                         std::string(shape == SessionShape::beta ? name.beta : name.current) + "'";
        return invalid(typePlace.param, "Invalid value: '" + *type + "'. Supported values are: " + supported + ".");
    }
    LiveFormat format{.encoding = known->encoding, .rate = known->encoding == LiveEncoding::pcm16 ? 24000u : 8000u};
    if (Place rate = place.at("rate"); shape == SessionShape::current && rate.value && !rate.value->isNull()) {
        const double* hz = rate.value->number();
        if (!hz) return wrongType(rate.param, "a number");
        bool allowed = known->encoding == LiveEncoding::pcm16 ? *hz >= lowestRate && *hz <= highestRate &&
                                                                    *hz == static_cast<unsigned>(*hz)
                                                              : *hz == 8000;
        if (!allowed)
            return invalid(rate.param, known->encoding == LiveEncoding::pcm16
                                           ? "Invalid 'rate': audio/pcm is taken at whole rates from 8000 to 48000 Hz."
                                           : "Invalid 'rate': G.711 audio is 8000 Hz.");
        format.rate = static_cast<unsigned>(*hz);
    }
    into = format;
    return std::nullopt;
}

std::optional<RealtimeError> applyTranscription(SessionSettings& into, const Place& place) {
    if (!place.value || place.value->isNull()) return std::nullopt;
    if (!place.value->members()) return wrongType(place.param, "an object");
    SessionSettings changed = into;
    if (auto error = applyText(changed.model, place.at("model"))) return error;
    if (auto error = applyText(changed.language, place.at("language"))) return error;
    if (auto error = applyText(changed.prompt, place.at("prompt"))) return error;
    if (!changed.language.empty() && !isWhisperLanguageCode(changed.language))
        return invalid(place.param + ".language", "Invalid value: '" + changed.language +
                                                      "'. The language is an ISO-639-1 code such as 'en'.");
    into = std::move(changed);
    return std::nullopt;
}

std::optional<RealtimeError> applyNumber(double& into, const Place& place, double highest) {
    if (!place.value || place.value->isNull()) return std::nullopt;
    const double* number = place.value->number();
    if (!number) return wrongType(place.param, "a number");
    if (*number < 0 || *number > highest)
        return invalid(place.param, "Invalid '" + place.param + "': from 0 to " + platform::Json(highest).encode() + ".");
    into = *number;
    return std::nullopt;
}

std::optional<RealtimeError> applyTurnDetection(std::optional<TurnDetection>& into, const Place& place) {
    if (!place.value) return std::nullopt;
    if (place.value->isNull()) {
        into.reset();
        return std::nullopt;
    }
    if (!place.value->members()) return wrongType(place.param, "an object or null");
    std::string type = "server_vad";
    if (auto error = applyText(type, place.at("type"))) return error;
    // The semantic detector is answered by the same detector of speech and silence.
    if (type != "server_vad" && type != "semantic_vad")
        return invalid(place.param + ".type",
                       "Invalid value: '" + type + "'. Supported values are: 'server_vad', 'semantic_vad'.");
    TurnDetection detection = into.value_or(TurnDetection{});
    double threshold = detection.threshold;
    double padding = detection.prefixPaddingMs;
    double silence = detection.silenceDurationMs;
    if (auto error = applyNumber(threshold, place.at("threshold"), 1)) return error;
    if (auto error = applyNumber(padding, place.at("prefix_padding_ms"), longestWaitMs)) return error;
    if (auto error = applyNumber(silence, place.at("silence_duration_ms"), longestWaitMs)) return error;
    into = TurnDetection{.threshold = threshold,
                         .prefixPaddingMs = static_cast<unsigned>(padding),
                         .silenceDurationMs = static_cast<unsigned>(silence)};
    return std::nullopt;
}

Json turnDetectionObject(const std::optional<TurnDetection>& detection) {
    if (!detection) return nullptr;
    return Json::objectInAddedOrder()
        .set("type", "server_vad")
        .set("threshold", detection->threshold)
        .set("prefix_padding_ms", detection->prefixPaddingMs)
        .set("silence_duration_ms", detection->silenceDurationMs);
}

Json transcriptionObject(const SessionSettings& settings) {
    return Json::objectInAddedOrder()
        .set("model", settings.model)
        .set("language", settings.language.empty() ? Json(nullptr) : Json(settings.language))
        .set("prompt", settings.prompt);
}

}  // namespace

std::optional<RealtimeError> applySessionUpdate(SessionSettings& settings, const JsonDocument& session,
                                                SessionShape shape) {
    if (!session.members()) return wrongType("session", "an object");
    Place root{&session, "session"};
    SessionSettings changed = settings;
    if (shape == SessionShape::beta) {
        if (auto error = applyFormat(changed.format, root.at("input_audio_format"), shape)) return error;
        if (auto error = applyTranscription(changed, root.at("input_audio_transcription"))) return error;
        if (auto error = applyTurnDetection(changed.turnDetection, root.at("turn_detection"))) return error;
    } else {
        if (Place type = root.at("type"); type.value && !(type.value->text() && *type.value->text() == "transcription"))
            return invalid(type.param, "Invalid value: this socket transcribes, so session.type is 'transcription'.");
        Place input = root.at("audio").at("input");
        if (auto error = applyFormat(changed.format, input.at("format"), shape)) return error;
        if (auto error = applyTranscription(changed, input.at("transcription"))) return error;
        if (auto error = applyTurnDetection(changed.turnDetection, input.at("turn_detection"))) return error;
    }
    settings = std::move(changed);
    return std::nullopt;
}

Json sessionObject(const SessionSettings& settings, std::string_view id, SessionShape shape) {
    const FormatName& format = nameOf(settings.format.encoding);
    if (shape == SessionShape::beta)
        return Json::objectInAddedOrder()
            .set("id", id)
            .set("object", "realtime.transcription_session")
            .set("input_audio_format", format.beta)
            .set("input_audio_transcription", transcriptionObject(settings))
            .set("turn_detection", turnDetectionObject(settings.turnDetection))
            .set("input_audio_noise_reduction", nullptr)
            .set("include", nullptr);
    Json formatObject = Json::objectInAddedOrder().set("type", format.current);
    if (settings.format.encoding == LiveEncoding::pcm16) formatObject.set("rate", settings.format.rate);
    Json input = Json::objectInAddedOrder()
                     .set("format", std::move(formatObject))
                     .set("transcription", transcriptionObject(settings))
                     .set("noise_reduction", nullptr)
                     .set("turn_detection", turnDetectionObject(settings.turnDetection));
    return Json::objectInAddedOrder()
        .set("type", "transcription")
        .set("object", "realtime.transcription_session")
        .set("id", id)
        .set("audio", Json::objectInAddedOrder().set("input", std::move(input)))
        .set("include", nullptr);
}

}  // namespace zorvane
