#include "handler/wyoming/synthesis_turn.h"

#include <utility>

#include "handler/wyoming/audio_chunks.h"
#include "handler/wyoming/event_fields.h"
#include "handler/wyoming/failure_event.h"
#include "platform/formats/text.h"
#include "platform/os/logger.h"
#include "service/pcm_speech.h"

namespace zorvane {
namespace {

using platform::ErrorKind;
using platform::wyoming::Peer;

// The job of one group: `text` spoken into audio events. A group of a stream in another format
// than the stream's first fails, since a client plays the stream in one format.
void speak(const WyomingServices& services, const std::shared_ptr<Peer>& peer, const std::string& text,
           SynthesisTurn::Stream& stream) {
    if (peer->gone()) return;
    if (auto available = services.tts->CheckAvailable(); !available) return endWithFailure(*peer, available.error());
    auto place = services.tts->JoinSynthesisLine();
    if (!place) return endWithFailure(*peer, place.error());

    AudioChunks chunks(*peer);
    bool formatChanged = false;
    auto onFormat = [&](PcmFormat format) {
        if (!stream.format) stream.format = format;
        formatChanged = format != *stream.format;
        if (!formatChanged) chunks.start(format);
    };
    auto onPcm = [&](std::string_view pcm) { return !formatChanged && chunks.add(pcm); };
    auto spoken = speakPcm(*services.tts, std::move(*place), text, stream.voice, onFormat, onPcm,
                           [peer] { return peer->gone(); });
    if (!spoken) return endWithFailure(*peer, spoken.error());
    if (formatChanged) return endWithFailure(*peer, platform::Error("合成的音频格式在流中改变"));
    chunks.stop(stream.format.value_or(PcmFormat{.rate = 16000, .width = 2, .channels = 1}));
}

}  // namespace

bool SynthesisTurn::onEvent(const platform::wyoming::Event& event) {
    if (event.type == "synthesize") onSynthesize(event.data);
    else if (event.type == "synthesize-start") onStart(event.data);
    else if (event.type == "synthesize-chunk") onChunk(event.data);
    else if (event.type == "synthesize-stop") onStop();
    else return false;
    return true;
}

void SynthesisTurn::onSynthesize(const platform::JsonDocument& data) {
    // Inside a stream, synthesize repeats the whole text for servers that do not stream.
    if (sentences_) return;
    std::string text = textField(data, "text");
    if (platform::trimSpace(text).empty())
        return endWithFailure(*peer_, platform::Error(ErrorKind::badInput, "synthesize 的 text 为空"));
    speakInTurn(std::move(text), std::make_shared<Stream>(Stream{.voice = voiceAskedIn(data)}));
}

void SynthesisTurn::onStart(const platform::JsonDocument& data) {
    sentences_.emplace();
    stream_ = std::make_shared<Stream>(Stream{.voice = voiceAskedIn(data)});
}

void SynthesisTurn::onChunk(const platform::JsonDocument& data) {
    if (!sentences_) return;
    for (std::string& sentence : sentences_->feed(textField(data, "text"))) speakInTurn(std::move(sentence), stream_);
}

void SynthesisTurn::onStop() {
    // A stop with no stream open still gets its answer: there is nothing left to speak.
    if (sentences_)
        if (std::string rest = sentences_->finish(); !rest.empty()) speakInTurn(std::move(rest), stream_);
    sentences_.reset();
    stream_.reset();
    peer_->runInTurn([peer = peer_] { peer->send("synthesize-stopped", platform::Json::objectInAddedOrder()); });
}

std::string SynthesisTurn::voiceAskedIn(const platform::JsonDocument& data) {
    const platform::JsonDocument& voice = objectField(data, "voice");
    std::string name = textField(voice, "name");
    auto offered = services_.voices->voices(services_.tts->GetEngineStatus().engine);
    VoiceChoice choice = chooseVoice(offered, name, textField(voice, "language"));
    if (choice.unknown && services_.voices->firstTimeUnknown(name))
        platform::log("[wyoming] 未知的音色 " + name + "，改用默认音色");
    return choice.voice;
}

void SynthesisTurn::speakInTurn(std::string text, std::shared_ptr<Stream> stream) {
    peer_->runInTurn([services = services_, peer = peer_, text = std::move(text), stream = std::move(stream)] {
        speak(services, peer, text, *stream);
    });
}

}  // namespace zorvane
