#include "handler/wyoming/wyoming_handler.h"

#include <utility>

#include "handler/wyoming/info_event.h"
#include "handler/wyoming/synthesis_turn.h"
#include "handler/wyoming/transcription_turn.h"

namespace zorvane {
namespace {

using platform::wyoming::Event;
using platform::wyoming::Peer;

InfoFacts infoFacts(const WyomingServices& services) {
    SynthesisStatus synthesis = services.tts->GetEngineStatus();
    return {.recognition = services.stt->GetStatus(),
            .synthesisInstalled = synthesis.available(),
            .synthesisEngine = synthesis.engine,
            .voices = services.voices->voices(synthesis.engine)};
}

class SpeechConversation : public platform::wyoming::Conversation {
public:
    SpeechConversation(const WyomingServices& services, std::shared_ptr<Peer> peer)
        : services_(services), peer_(peer), transcription_(services, peer), synthesis_(services, peer) {}

    void onEvent(Event event) override {
        if (event.type == "describe") return describe();
        if (transcription_.onEvent(event) || synthesis_.onEvent(event)) return;
        // Anything else is for other services: skipped.
    }

private:
    // Answered at once from what is known; a stale voice list is refreshed afterwards, for the
    // next describe.
    void describe() {
        peer_->send("info", infoEventData(infoFacts(services_)));
        if (services_.voices->claimRefresh())
            peer_->runInTurn([voices = services_.voices] { voices->refresh(); });
    }

    WyomingServices services_;
    std::shared_ptr<Peer> peer_;
    TranscriptionTurn transcription_;
    SynthesisTurn synthesis_;
};

}  // namespace

platform::wyoming::ConversationMaker WyomingHandler::conversations() const {
    return [services = services_](std::shared_ptr<Peer> peer) -> std::unique_ptr<platform::wyoming::Conversation> {
        return std::make_unique<SpeechConversation>(services, std::move(peer));
    };
}

}  // namespace zorvane
