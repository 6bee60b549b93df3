#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handler/realtime/server_events.h"
#include "platform/http/websocket.h"
#include "service/stt_service.h"

namespace zorvane {

using Samples = std::vector<std::int16_t>;  // 16 kHz mono

// What every turn of a session transcribes with; the engine outlives every session.
struct TurnContext {
    const STTService* stt;
    std::shared_ptr<platform::websocket::Peer> peer;
    std::shared_ptr<RealtimeIds> ids;
    std::string language;  // empty: detected
    std::string prompt;
};

// One turn of speech, from its partial transcripts to its final one, shared by the session and
// the jobs that transcribe it. Partials run one at a time and each sends, as a delta, what its
// text adds to the deltas sent so far; the final stops a partial that still runs, adds what
// remains as a last delta and sends the whole transcript, which stands when the partials guessed
// otherwise.
class LiveTurn : public std::enable_shared_from_this<LiveTurn> {
public:
    using Clock = std::chrono::steady_clock;

    LiveTurn(std::string itemId, TurnContext context) : itemId_(std::move(itemId)), context_(std::move(context)) {}

    const std::string& itemId() const { return itemId_; }
    // Whether a partial may start now: none runs and the final has not begun.
    bool readyForPartial() const { return !partialRunning_ && !finalBegun_; }

    // The audio so far, in a job of its own.
    void transcribeSoFar(std::shared_ptr<const Samples> audio);
    // The whole turn, whose speech ended at `speechEnded`, in a job of its own.
    void transcribeWhole(std::shared_ptr<const Samples> audio, Clock::time_point speechEnded);

private:
    void runPartial(const Samples& audio);
    void runFinal(const Samples& audio, Clock::time_point speechEnded);
    platform::Result<std::string> transcribe(const Samples& audio, const CallerGone& stop) const;
    // Sends what `text` adds to the deltas sent, when it goes on from them. Locked.
    void sendDeltaTowards(const std::string& text);
    void sendFailure(const platform::Error& error);

    const std::string itemId_;
    const TurnContext context_;
    std::atomic<bool> partialRunning_ = false;
    std::atomic<bool> finalBegun_ = false;
    std::mutex mutex_;
    std::string sent_;  // the deltas sent, joined
};

}  // namespace zorvane
