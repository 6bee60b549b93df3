#include "handler/openai/speech_stream.h"

#include <cstdint>
#include <string>

#include "platform/formats/base64.h"
#include "platform/formats/text.h"

namespace zorvane {
namespace {

using platform::Json;

// There is no tokenizer here: the input is counted at one token per four characters, as a
// rough English estimate, and audio is not counted in tokens.
Json speechUsage(const SpeechRequest& request) {
    auto input = static_cast<std::int64_t>((platform::characterCount(request.text) + 3) / 4);
    return Json::objectInAddedOrder().set("input_tokens", input).set("output_tokens", 0).set("total_tokens", input);
}

}  // namespace

std::expected<SpeechStreamFormat, Refusal> speechStreamFormat(const platform::JsonDocument& body) {
    const platform::JsonDocument* given = body.find("stream_format");
    if (!given || given->isNull()) return SpeechStreamFormat::audio;
    std::string_view name = given->text() ? std::string_view(*given->text()) : "";
    if (name == "audio") return SpeechStreamFormat::audio;
    if (name == "sse") return SpeechStreamFormat::sse;
    return std::unexpected(
        Refusal{platform::ErrorKind::badInput, "'stream_format' must be one of audio, sse.", "stream_format"});
}

platform::PieceListener SpeechStream::audio() {
    return [this](std::string_view piece) {
        if (streamFormat_ == SpeechStreamFormat::sse)
            return events_.send(
                Json::objectInAddedOrder().set("type", "speech.audio.delta").set("audio", platform::base64Encode(piece)));
        startAudio();
        return w_->sendPiece(piece);
    };
}

void SpeechStream::fail(platform::ErrorKind kind, std::string_view message) {
    if (streamFormat_ == SpeechStreamFormat::sse) return events_.fail(kind, message);
    w_->cutStream();
}

void SpeechStream::finish(const SpeechRequest& request) {
    if (streamFormat_ == SpeechStreamFormat::sse)
        events_.send(Json::objectInAddedOrder().set("type", "speech.audio.done").set("usage", speechUsage(request)));
    else
        startAudio();  // audio of no bytes still gets its reply
}

void SpeechStream::startAudio() {
    if (w_->streamStarted()) return;
    w_->setHeader("Content-Type", std::string(format_->contentType));
    w_->startStream();
}

}  // namespace zorvane
