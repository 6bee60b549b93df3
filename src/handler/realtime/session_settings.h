#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "handler/realtime/server_events.h"
#include "platform/formats/json_tree.h"
#include "platform/formats/json_writer.h"
#include "service/live_audio.h"
#include "service/speech_turns.h"

namespace zorvane {

// The two shapes a transcription session is told and shown in: session.update's, and the older
// transcription_session.update's with its flat fields.
enum class SessionShape { current, beta };

struct SessionSettings {
    LiveFormat format{.encoding = LiveEncoding::pcm16, .rate = 24000};
    std::string model = "whisper-1";  // shown back; the service's one model transcribes
    std::string language;             // empty: the language is detected
    std::string prompt;
    std::optional<TurnDetection> turnDetection = TurnDetection{};  // none: the client commits
};

// Applies what an update's "session" names over `settings`, leaving the rest as it was. On a
// fault nothing changes and the error names the parameter.
std::optional<RealtimeError> applySessionUpdate(SessionSettings& settings, const platform::JsonDocument& session,
                                                SessionShape shape);

// The session as session.created and session.updated show it.
platform::Json sessionObject(const SessionSettings& settings, std::string_view id, SessionShape shape);

}  // namespace zorvane
