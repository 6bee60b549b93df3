#include "service/speech_turns.h"

#include <algorithm>

namespace zorvane {

TurnEdges::TurnEdges(TurnDetection settings, unsigned framesToStart)
    : settings_(settings), framesToStart_(std::max(framesToStart, 1u)) {}

std::optional<TurnChange> TurnEdges::frame(bool voiced) {
    std::uint64_t at = frames_++;
    if (!speaking_) {
        run_ = voiced ? run_ + 1 : 0;
        if (run_ < framesToStart_) return std::nullopt;
        speaking_ = true;
        lastVoiced_ = at;
        std::uint64_t firstMs = (at + 1 - run_) * voiceFrameMs;
        std::uint64_t padded = firstMs - std::min<std::uint64_t>(firstMs, settings_.prefixPaddingMs);
        return TurnChange{.kind = TurnChange::Kind::started, .atMs = std::max(padded, stoppedMs_)};
    }
    if (voiced) {
        lastVoiced_ = at;
        return std::nullopt;
    }
    if ((at - lastVoiced_) * voiceFrameMs + detectorHoldMs < settings_.silenceDurationMs) return std::nullopt;
    speaking_ = false;
    run_ = 0;
    stoppedMs_ = (lastVoiced_ + 1) * voiceFrameMs;
    return TurnChange{.kind = TurnChange::Kind::stopped, .atMs = stoppedMs_};
}

SpeechTurns::SpeechTurns(TurnDetection settings) : activity_(settings.threshold), edges_(settings) {}

std::vector<SpeechTurns::Change> SpeechTurns::feed(std::span<const std::int16_t> samples) {
    std::vector<Change> changes;
    auto onFrame = [&](std::span<const std::int16_t, voiceFrameSamples> frame) {
        if (auto change = edges_.frame(activity_.voiced(frame))) changes.push_back(*change);
    };
    if (partialSize_ > 0) {
        std::size_t taken = std::min(samples.size(), voiceFrameSamples - partialSize_);
        std::ranges::copy(samples.first(taken), partial_.begin() + partialSize_);
        partialSize_ += taken;
        samples = samples.subspan(taken);
        if (partialSize_ < voiceFrameSamples) return changes;
        onFrame(partial_);
        partialSize_ = 0;
    }
    for (; samples.size() >= voiceFrameSamples; samples = samples.subspan(voiceFrameSamples))
        onFrame(samples.first<voiceFrameSamples>());
    std::ranges::copy(samples, partial_.begin());
    partialSize_ = samples.size();
    return changes;
}

}  // namespace zorvane
