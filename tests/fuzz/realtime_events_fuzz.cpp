// A live transcription session, handed each line as a client event: whatever the lines, every
// message it sends back is a JSON object with a type and an event id, and it never closes the
// socket on its own.
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "handler/realtime/realtime_session.h"
#include "unit/recording_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never run: the jobs are dropped, so no program is started.
    static const zorvane::STTService engine("/nonexistent/whisper", "/nonexistent/model.bin", "auto");
    auto peer = std::make_shared<RecordingPeer>(false);
    {
        zorvane::RealtimeSession session(engine, peer);
        std::string_view rest = inputText(data, size);
        while (!rest.empty()) {
            std::size_t end = std::min(rest.find('\n'), rest.size());
            session.onText(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    for (const auto& event : peer->takeEvents()) {
        const auto* type = event.find("type");
        const auto* id = event.find("event_id");
        require(type && type->text() && id && id->text(), "every event has a type and an event id");
    }
    require(!peer->closed(), "a session never closes its socket on its own");
    return 0;
}
