#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler/realtime/live_turn.h"
#include "handler/realtime/server_events.h"
#include "handler/realtime/session_settings.h"
#include "platform/http/websocket.h"
#include "platform/metrics/metrics.h"
#include "service/live_audio.h"
#include "service/speech_turns.h"
#include "service/stt_service.h"

namespace zorvane {

// One live transcription session on its socket: the client's events read and answered, its audio
// decoded into the input buffer, turns found in it by the speech detector or ended by the client's
// commit, and each turn handed to a LiveTurn.
class RealtimeSession final : public platform::websocket::Conversation {
public:
    RealtimeSession(const STTService& stt, std::shared_ptr<platform::websocket::Peer> peer);

    void onText(std::string_view text) override;
    void onBinary(std::string_view bytes) override;
    void onIdle() override;

private:
    void onSessionUpdate(const platform::JsonDocument& event, SessionShape shape);
    void onAppend(const platform::JsonDocument& event);
    void onCommit();
    void onClear();
    void refuse(RealtimeError error);
    void send(platform::Json event);

    // Buffers decoded audio and follows the speech detector's changes.
    void hear(const Samples& samples);
    void beginTurn(std::uint64_t atSample);
    void endTurn(std::uint64_t atSample);
    // Commits the buffer's audio from its start to `endSample` as the turn's, and transcribes it.
    void commit(std::uint64_t endSample);
    void startPartialWhenDue();
    // Without a turn being spoken, only the audio a new turn's padding may reach back to is kept.
    void dropUnneededAudio();
    void restartDetector();
    std::uint64_t bufferEnd() const { return bufferStart_ + buffer_.size(); }
    std::shared_ptr<const Samples> bufferBetween(std::uint64_t from, std::uint64_t to) const;
    TurnContext turnContext() const;

    const STTService& stt_;
    std::shared_ptr<platform::websocket::Peer> peer_;
    std::shared_ptr<RealtimeIds> ids_ = std::make_shared<RealtimeIds>();
    platform::metrics::Held open_{platform::metrics::Level::realtimeSessions};
    std::string sessionId_;
    std::string clientEventId_;  // of the event being handled, for its errors
    SessionSettings settings_;
    // Made with the audio that needs them; none until then and after a change of their settings.
    std::unique_ptr<LiveAudioDecoder> decoder_;
    std::optional<SpeechTurns> detector_;
    std::uint64_t detectorOrigin_ = 0;  // the sample the detector's times count from
    // The audio not yet committed, at 16 kHz: buffer_[0] is the session's sample bufferStart_.
    Samples buffer_;
    std::uint64_t bufferStart_ = 0;
    std::shared_ptr<LiveTurn> turn_;  // the turn being spoken, found by the detector
    std::uint64_t lastPartialEnd_ = 0;
    std::string previousItemId_;
};

}  // namespace zorvane
