#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "service/voice_activity.h"

namespace zorvane {

// The server-side turn detection's settings, as OpenAI's realtime sessions name them.
struct TurnDetection {
    double threshold = 0.5;
    unsigned prefixPaddingMs = 300;
    unsigned silenceDurationMs = 500;
    bool operator==(const TurnDetection&) const = default;
};

struct TurnChange {
    enum class Kind { started, stopped } kind;
    std::uint64_t atMs;
    bool operator==(const TurnChange&) const = default;
};

// Voiced frames in a row that start a turn, 150 ms. The detector holds its decision for a few
// frames after any sound, so that a click is a run of 7 to 11, and steady noise brings runs of
// about that length too; the shortest word is longer. At the default threshold, 15 frames found
// every turn that 1 frame did, none from clicks, and a third of the turns 10 frames found in
// noise alone (bench/voice_activity.cpp).
inline constexpr unsigned framesToStartTurn = 15;

// How long the detector goes on calling frames voiced after speech has ended: its turns end
// 90 ms (at most 120) after the speech did at the default threshold (bench/voice_activity.cpp).
// The silence that ends a turn is counted from the speech's end, so this much of it is taken as
// already heard; the turn's audio still runs to its last voiced frame.
inline constexpr unsigned detectorHoldMs = 80;

// The turns in a stream's frames, told voiced or not one by one. A turn starts with
// `framesToStart` voiced frames in a row and stops after settings.silenceDurationMs of
// silence, the detector's hold included.
class TurnEdges {
public:
    explicit TurnEdges(TurnDetection settings, unsigned framesToStart = framesToStartTurn);

    // The change the next frame brings, if any.
    std::optional<TurnChange> frame(bool voiced);
    bool speaking() const { return speaking_; }

private:
    TurnDetection settings_;
    unsigned framesToStart_;
    std::uint64_t frames_ = 0;      // so far
    bool speaking_ = false;
    unsigned run_ = 0;              // voiced frames in a row, while not speaking
    std::uint64_t lastVoiced_ = 0;  // the frame, while speaking
    std::uint64_t stoppedMs_ = 0;   // where the last turn stopped
};

// The turns of a stream of 16 kHz mono signed 16-bit samples, found by the voice detector.
class SpeechTurns {
public:
    explicit SpeechTurns(TurnDetection settings);

    using Change = TurnChange;
    // Feeds the next samples of the stream, any count (a frame's remainder waits for the next
    // call), and returns the changes they bring, in order. A start is at the first of its voiced
    // frames, less the prefix padding but never before 0 nor before the previous stop; a stop
    // at the end of the turn's last voiced frame, told once the silence has followed it. Times
    // are ms from the first sample fed.
    std::vector<Change> feed(std::span<const std::int16_t> samples);
    bool speaking() const { return edges_.speaking(); }

private:
    VoiceActivity activity_;
    TurnEdges edges_;
    std::array<std::int16_t, voiceFrameSamples> partial_{};
    std::size_t partialSize_ = 0;
};

}  // namespace zorvane
