#include "handler/wyoming/transcription_turn.h"

#include <utility>

#include "handler/wyoming/event_fields.h"
#include "handler/wyoming/failure_event.h"
#include "platform/metrics/metrics.h"

namespace zorvane {
namespace {

using platform::ErrorKind;
using platform::Json;
using platform::wyoming::Peer;

platform::Result<std::string> recognitionWav(std::string_view pcm, PcmFormat format) {
    if (isRecognitionFormat(format)) return wavFile(pcm);
    auto converted = toRecognitionPcm(pcm, format);
    if (!converted) return platform::fail(std::move(converted.error()));
    return wavFile(*converted);
}

void sendTranscript(Peer& peer, std::string text, const std::string& language) {
    peer.send("transcript", Json::objectInAddedOrder().set("text", std::move(text)).set("language", language));
    peer.send("transcript-stop", Json::objectInAddedOrder());
}

// The job of audio-stop: the gathered audio as a 16 kHz mono WAV file through the whisper
// program, its segments sent as they are decoded. It stops once the client has left.
void transcribe(const WyomingServices& services, const std::shared_ptr<Peer>& peer, std::string_view pcm,
                PcmFormat format, const std::string& language) {
    if (peer->gone()) return;
    platform::metrics::countUploadedBytes(pcm.size());
    if (pcm.empty()) {
        peer->send("transcript-start", Json::objectInAddedOrder());
        return sendTranscript(*peer, "", language);
    }
    if (auto available = services.stt->CheckAvailable(); !available) return endWithFailure(*peer, available.error());
    auto place = services.stt->JoinWhisperLine();
    if (!place) return endWithFailure(*peer, place.error());
    auto wav = recognitionWav(pcm, format);
    if (!wav) return endWithFailure(*peer, platform::Error::wrap("音频无法转换", std::move(wav.error())));

    auto callerGone = [peer] { return peer->gone(); };
    TranscribeOptions options{.anyWhisperLanguage = true,
                              .onSegment =
                                  [peer](std::string_view text) {
                                      return peer->send("transcript-chunk",
                                                        Json::objectInAddedOrder().set("text", text));
                                  },
                              .stopWhen = callerGone};
    peer->send("transcript-start", Json::objectInAddedOrder());
    auto transcript = services.stt->TranscribeWith(std::move(*place), *wav, "wav", language, options, callerGone);
    if (!transcript) return endWithFailure(*peer, transcript.error());
    sendTranscript(*peer, std::move(transcript->content), language);
}

}  // namespace

bool TranscriptionTurn::onEvent(const platform::wyoming::Event& event) {
    if (event.type == "transcribe") onTranscribe(event.data);
    else if (event.type == "audio-start") onAudioStart(event.data);
    else if (event.type == "audio-chunk") onAudioChunk(event);
    else if (event.type == "audio-stop") onAudioStop();
    else return false;
    return true;
}

void TranscriptionTurn::onTranscribe(const platform::JsonDocument& data) {
    language_ = languageWithoutRegion(textField(data, "language"));
}

void TranscriptionTurn::onAudioStart(const platform::JsonDocument& data) {
    auto format = pcmFormatOf(data);
    if (!format) return endWith(format.error());
    // A format the conversion refuses fails now, before any audio is kept.
    if (!isRecognitionFormat(*format))
        if (auto converts = toRecognitionPcm({}, *format); !converts) return endWith(converts.error());
    format_ = *format;
    audio_.clear();
}

void TranscriptionTurn::onAudioChunk(const platform::wyoming::Event& event) {
    if (!format_) return endWith(platform::Error(ErrorKind::badInput, "audio-chunk 之前没有 audio-start"));
    auto format = pcmFormatOf(event.data);
    if (!format) return endWith(format.error());
    if (*format != *format_)
        return endWith(platform::Error(ErrorKind::badInput, "audio-chunk 的格式与 audio-start 不同"));
    auto cap = static_cast<std::size_t>(services_.cfg->MaxAudioSize);
    if (event.payload.size() > cap - audio_.size())
        return endWith(platform::Error(ErrorKind::tooLarge,
                                       "音频过大，最多 " + std::to_string(cap / 1024 / 1024) + " MiB"));
    audio_ += event.payload;
}

void TranscriptionTurn::onAudioStop() {
    PcmFormat format = format_.value_or(PcmFormat{.rate = 16000, .width = 2, .channels = 1});
    std::string language = language_.empty() ? services_.cfg->WhisperLanguage : language_;
    // Shared, not copied, however often the job is.
    auto pcm = std::make_shared<const std::string>(std::exchange(audio_, {}));
    peer_->runInTurn([services = services_, peer = peer_, pcm, format, language] {
        transcribe(services, peer, *pcm, format, language);
    });
    format_.reset();
    language_.clear();
}

void TranscriptionTurn::endWith(const platform::Error& error) {
    audio_.clear();
    format_.reset();
    endWithFailure(*peer_, error);
}

}  // namespace zorvane
