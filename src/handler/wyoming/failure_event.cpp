#include "handler/wyoming/failure_event.h"

#include <utility>

#include "handler/common/shown_failure.h"
#include "platform/os/logger.h"

namespace zorvane {

std::string_view wyomingFailureCode(platform::ErrorKind kind) {
    using platform::ErrorKind;
    switch (kind) {
        case ErrorKind::failed: return "failed";
        case ErrorKind::badInput: return "bad-input";
        case ErrorKind::tooLarge: return "too-large";
        case ErrorKind::notOffered: return "not-offered";
        case ErrorKind::notFound: return "not-found";
        case ErrorKind::unreadable: return "unreadable";
        case ErrorKind::badOutput: return "bad-output";
        case ErrorKind::unavailable: return "unavailable";
        case ErrorKind::busy: return "busy";
        case ErrorKind::gone: return "gone";
    }
    std::unreachable();
}

platform::Json failureEventData(const platform::Error& error) {
    return platform::Json::objectInAddedOrder()
        .set("text", shownFailure(error))
        .set("code", wyomingFailureCode(error.kind()));
}

void endWithFailure(platform::wyoming::Peer& peer, const platform::Error& error) {
    platform::log("[wyoming] " + error.message());
    peer.send("error", failureEventData(error));
    peer.closeAfterSending();
}

}  // namespace zorvane
