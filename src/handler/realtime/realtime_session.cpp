#include "handler/realtime/realtime_session.h"

#include <algorithm>
#include <array>

#include "platform/formats/base64.h"

namespace zorvane {
namespace {

using platform::Json;
using platform::JsonDocument;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t samplesPerMs = 16;
// The input buffer's bound: what a turn may hold.
constexpr std::uint64_t bufferLimitSeconds = 300;
constexpr std::uint64_t bufferLimit = bufferLimitSeconds * 1000 * samplesPerMs;
// The least a commit takes, as the client expects it to be refused below.
constexpr std::uint64_t shortestCommit = 100 * samplesPerMs;
// How much speech is heard between the starts of two partial transcripts.
constexpr std::uint64_t partialEvery = 1000 * samplesPerMs;

std::uint64_t msOf(std::uint64_t sample) { return sample / samplesPerMs; }

std::string_view textMember(const JsonDocument& event, std::string_view key) {
    const JsonDocument* member = event.find(key);
    const std::string* text = member ? member->text() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace

RealtimeSession::RealtimeSession(const STTService& stt, std::shared_ptr<platform::websocket::Peer> peer)
    : stt_(stt), peer_(std::move(peer)), sessionId_(ids_->next("sess_")) {
    platform::metrics::countRealtimeSession();
    send(serverEvent(*ids_, "session.created").set("session", sessionObject(settings_, sessionId_, SessionShape::current)));
}

void RealtimeSession::send(Json event) { peer_->send(event.encode()); }

void RealtimeSession::refuse(RealtimeError error) {
    error.clientEventId = clientEventId_;
    peer_->send(errorEvent(*ids_, error));
}

void RealtimeSession::onText(std::string_view text) {
    auto event = platform::parseJsonDocument(text);
    clientEventId_.clear();
    if (!event)
        return refuse({.code = "invalid_json",
                       .message = "The event could not be parsed as JSON: " + event.error().message() + "."});
    if (!event->members()) return refuse({.code = "invalid_json", .message = "An event is a JSON object."});
    clientEventId_ = textMember(*event, "event_id");
    std::string_view type = textMember(*event, "type");
    if (type == "input_audio_buffer.append") return onAppend(*event);
    if (type == "session.update") return onSessionUpdate(*event, SessionShape::current);
    if (type == "transcription_session.update") return onSessionUpdate(*event, SessionShape::beta);
    if (type == "input_audio_buffer.commit") return onCommit();
    if (type == "input_audio_buffer.clear") return onClear();
    if (type.empty())
        return refuse({.code = "missing_required_parameter", .message = "Missing required parameter: 'type'.",
                       .param = "type"});
    refuse({.code = "invalid_value",
            .message = "Invalid value: '" + std::string(type) +
                       "'. Supported values are: 'session.update', 'transcription_session.update', "
                       "'input_audio_buffer.append', 'input_audio_buffer.commit' and 'input_audio_buffer.clear'.",
            .param = "type"});
}

void RealtimeSession::onBinary(std::string_view) {
    clientEventId_.clear();
    refuse({.code = "invalid_value", .message = "Events are JSON text messages; audio goes in input_audio_buffer.append."});
}

void RealtimeSession::onIdle() {
    clientEventId_.clear();
    refuse({.code = "session_expired",
            .message = "The session is closed: no event came from the client for too long."});
}

void RealtimeSession::onSessionUpdate(const JsonDocument& event, SessionShape shape) {
    const JsonDocument* session = event.find("session");
    if (!session)
        return refuse({.code = "missing_required_parameter", .message = "Missing required parameter: 'session'.",
                       .param = "session"});
    SessionSettings before = settings_;
    if (auto error = applySessionUpdate(settings_, *session, shape)) return refuse(std::move(*error));
    if (settings_.format != before.format) decoder_.reset();
    if (settings_.turnDetection != before.turnDetection) restartDetector();
    std::string_view type = shape == SessionShape::beta ? "transcription_session.updated" : "session.updated";
    send(serverEvent(*ids_, type).set("session", sessionObject(settings_, sessionId_, shape)));
}

void RealtimeSession::restartDetector() {
    // A turn being spoken stays in the buffer, for the client to commit or clear.
    turn_.reset();
    detector_.reset();
}

void RealtimeSession::onAppend(const JsonDocument& event) {
    const JsonDocument* audio = event.find("audio");
    const std::string* text = audio ? audio->text() : nullptr;
    if (!text)
        return refuse({.code = "missing_required_parameter",
                       .message = "Missing required parameter: 'audio', base64-encoded audio bytes.",
                       .param = "audio"});
    auto bytes = platform::base64Decode(*text);
    if (!bytes)
        return refuse({.code = "invalid_value", .message = "Invalid 'audio'. Expected base64-encoded audio bytes.",
                       .param = "audio"});
    // Made with the first audio, so that a session that sends none holds no filter.
    if (!decoder_) decoder_ = std::make_unique<LiveAudioDecoder>(settings_.format);
    Samples samples = decoder_->decode(*bytes);
    if (buffer_.size() + samples.size() > bufferLimit)
        return refuse({.code = "input_audio_buffer_full",
                       .message = "The input audio buffer holds at most " + std::to_string(bufferLimitSeconds) +
                                  " s of audio; this audio was dropped. Commit or clear the buffer.",
                       .param = "audio"});
    hear(samples);
}

void RealtimeSession::hear(const Samples& samples) {
    if (settings_.turnDetection && !detector_) {
        detector_.emplace(*settings_.turnDetection);
        detectorOrigin_ = bufferEnd();
    }
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    if (!detector_) return;
    for (const SpeechTurns::Change& change : detector_->feed(samples)) {
        std::uint64_t at = std::clamp(detectorOrigin_ + change.atMs * samplesPerMs, bufferStart_, bufferEnd());
        if (change.kind == SpeechTurns::Change::Kind::started) beginTurn(at);
        else if (turn_) endTurn(at);
    }
    if (turn_) startPartialWhenDue();
    else dropUnneededAudio();
}

void RealtimeSession::beginTurn(std::uint64_t atSample) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(atSample - bufferStart_));
    bufferStart_ = atSample;
    lastPartialEnd_ = atSample;
    turn_ = std::make_shared<LiveTurn>(ids_->next("item_"), turnContext());
    send(serverEvent(*ids_, "input_audio_buffer.speech_started")
             .set("audio_start_ms", msOf(atSample))
             .set("item_id", turn_->itemId()));
}

void RealtimeSession::endTurn(std::uint64_t atSample) {
    send(serverEvent(*ids_, "input_audio_buffer.speech_stopped")
             .set("audio_end_ms", msOf(atSample))
             .set("item_id", turn_->itemId()));
    commit(atSample);
}

void RealtimeSession::startPartialWhenDue() {
    if (bufferEnd() - lastPartialEnd_ < partialEvery || !turn_->readyForPartial()) return;
    lastPartialEnd_ = bufferEnd();
    turn_->transcribeSoFar(bufferBetween(bufferStart_, bufferEnd()));
}

void RealtimeSession::dropUnneededAudio() {
    // A start is told once its speech has gone on for a while, and dated back to its beginning.
    std::uint64_t reach = (settings_.turnDetection->prefixPaddingMs + 2 * framesToStartTurn * voiceFrameMs) * samplesPerMs;
    // Dropped in steps, not at every append.
    if (buffer_.size() < reach + 500 * samplesPerMs) return;
    std::uint64_t drop = buffer_.size() - reach;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    bufferStart_ += drop;
}

void RealtimeSession::onCommit() {
    if (turn_) return commit(bufferEnd());
    bool detecting = settings_.turnDetection.has_value();
    if (detecting || buffer_.size() < shortestCommit)
        return refuse({.code = "input_audio_buffer_commit_empty",
                       .message = "Error committing input audio buffer: buffer too small. Expected at least 100ms of "
                                  "audio, but buffer only has " +
                                  platform::Json(detecting ? 0.0 : buffer_.size() / double(samplesPerMs)).encode() +
                                  "ms of audio."});
    turn_ = std::make_shared<LiveTurn>(ids_->next("item_"), turnContext());
    commit(bufferEnd());
}

void RealtimeSession::commit(std::uint64_t endSample) {
    auto audio = bufferBetween(bufferStart_, endSample);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(endSample - bufferStart_));
    bufferStart_ = endSample;
    send(serverEvent(*ids_, "input_audio_buffer.committed")
             .set("previous_item_id", previousItemId_.empty() ? Json(nullptr) : Json(previousItemId_))
             .set("item_id", turn_->itemId()));
    previousItemId_ = turn_->itemId();
    turn_->transcribeWhole(std::move(audio), Clock::now());
    turn_.reset();
}

void RealtimeSession::onClear() {
    bufferStart_ = bufferEnd();
    buffer_.clear();
    restartDetector();
    send(serverEvent(*ids_, "input_audio_buffer.cleared"));
}

std::shared_ptr<const Samples> RealtimeSession::bufferBetween(std::uint64_t from, std::uint64_t to) const {
    auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(from - bufferStart_);
    return std::make_shared<const Samples>(begin, begin + static_cast<std::ptrdiff_t>(to - from));
}

TurnContext RealtimeSession::turnContext() const {
    return {.stt = &stt_, .peer = peer_, .ids = ids_, .language = settings_.language, .prompt = settings_.prompt};
}

}  // namespace zorvane
