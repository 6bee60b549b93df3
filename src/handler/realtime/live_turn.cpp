#include "handler/realtime/live_turn.h"

#include <bit>

#include "handler/common/shown_failure.h"
#include "handler/openai/errors.h"
#include "platform/metrics/metrics.h"
#include "platform/os/logger.h"
#include "service/pcm_audio.h"

namespace zorvane {
namespace {

using platform::Json;

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

constexpr double sampleRate = 16000;

// A partial's text without the end it was given for being cut off: the stop or comma whisper
// closes any utterance with would keep the next, longer partial from going on from it.
std::string withoutClosingMarks(std::string text) {
    static constexpr std::string_view marks[] = {".", ",", "!", "?", "…", "。", "，", "！", "？", " "};
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view mark : marks)
            if (text.ends_with(mark)) {
                text.resize(text.size() - mark.size());
                trimmed = true;
            }
    }
    return text;
}

// What the program writes for audio in which it hears no words, "[BLANK_AUDIO]" or "(music)".
bool heardNoWords(std::string_view text) {
    return text.empty() || (text.front() == '[' && text.back() == ']') || (text.front() == '(' && text.back() == ')');
}

}  // namespace

void LiveTurn::transcribeSoFar(std::shared_ptr<const Samples> audio) {
    partialRunning_ = true;
    bool started = context_.peer->run([self = shared_from_this(), audio = std::move(audio)] {
        self->runPartial(*audio);
        self->partialRunning_ = false;
    });
    if (!started) partialRunning_ = false;
}

void LiveTurn::transcribeWhole(std::shared_ptr<const Samples> audio, Clock::time_point speechEnded) {
    finalBegun_ = true;
    bool started = context_.peer->run([self = shared_from_this(), audio = std::move(audio), speechEnded] {
        self->runFinal(*audio, speechEnded);
    });
    if (!started) sendFailure(platform::Error(platform::ErrorKind::busy, "no thread for the transcription"));
}

platform::Result<std::string> LiveTurn::transcribe(const Samples& audio, const CallerGone& stop) const {
    auto place = context_.stt->JoinWhisperLine();
    if (!place) return platform::fail(std::move(place.error()));
    std::string wav = wavFile(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size() * 2));
    TranscribeOptions options{.prompt = context_.prompt,
                              .anyWhisperLanguage = true,
                              // Segments are not needed; listening to them lets a stop end the run at once.
                              .onSegment = [](std::string_view) { return true; },
                              .stopWhen = stop};
    auto transcript = context_.stt->TranscribeWith(std::move(*place), wav, "wav",
                                                   context_.language.empty() ? "auto" : context_.language, options,
                                                   stop);
    if (!transcript) return platform::fail(std::move(transcript.error()));
    return std::move(transcript->content);
}

void LiveTurn::runPartial(const Samples& audio) {
    auto peer = context_.peer;
    auto text = transcribe(audio, [this, peer] { return finalBegun_ || peer->gone(); });
    // A partial that fails, finds the line full or is stopped is dropped: the final tells.
    if (!text) return;
    std::lock_guard lock(mutex_);
    if (finalBegun_ || heardNoWords(*text)) return;
    sendDeltaTowards(withoutClosingMarks(std::move(*text)));
}

void LiveTurn::runFinal(const Samples& audio, Clock::time_point speechEnded) {
    auto peer = context_.peer;
    auto text = transcribe(audio, [peer] { return peer->gone(); });
    if (!text) return sendFailure(text.error());
    std::string transcript = heardNoWords(*text) ? std::string() : std::move(*text);
    std::lock_guard lock(mutex_);
    sendDeltaTowards(transcript);
    Json usage = Json::objectInAddedOrder().set("type", "duration").set("seconds", audio.size() / sampleRate);
    peer->send(serverEvent(*context_.ids, "conversation.item.input_audio_transcription.completed")
                   .set("item_id", itemId_)
                   .set("content_index", 0)
                   .set("transcript", transcript)
                   .set("usage", std::move(usage))
                   .encode());
    platform::metrics::countRealtimeTurn(Clock::now() - speechEnded);
}

void LiveTurn::sendDeltaTowards(const std::string& text) {
    if (text.size() <= sent_.size() || !text.starts_with(sent_)) return;
    context_.peer->send(serverEvent(*context_.ids, "conversation.item.input_audio_transcription.delta")
                            .set("item_id", itemId_)
                            .set("content_index", 0)
                            .set("delta", text.substr(sent_.size()))
                            .encode());
    sent_ = text;
}

void LiveTurn::sendFailure(const platform::Error& error) {
    if (error.kind() == platform::ErrorKind::gone || context_.peer->gone()) return;
    platform::log("realtime: Transcription of " + itemId_ + " failed: " + error.message());
    OpenAIFailureReply reply = openAIFailureReply(error.kind());
    RealtimeError shown{.type = std::string(reply.type()),
                        .code = std::string(reply.code),
                        .message = std::string(shownFailure(error))};
    context_.peer->send(serverEvent(*context_.ids, "conversation.item.input_audio_transcription.failed")
                            .set("item_id", itemId_)
                            .set("content_index", 0)
                            .set("error", errorObject(shown))
                            .encode());
    // Clients that follow only "error" learn of it too.
    context_.peer->send(errorEvent(*context_.ids, shown));
}

}  // namespace zorvane
