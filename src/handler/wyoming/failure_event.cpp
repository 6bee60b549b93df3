#include "handler/wyoming/failure_event.h"

#include <utility>

#include "platform/os/logger.h"

namespace zorvane {

std::string_view wyomingFailureCode(platform::ErrorKind kind) {
    using platform::ErrorKind;
    switch (kind) {
        case ErrorKind::failed: return "failed";
        case ErrorKind::badInput: return "bad_input";
        case ErrorKind::tooLarge: return "too_large";
        case ErrorKind::notOffered: return "not_offered";
        case ErrorKind::notFound: return "not_found";
        case ErrorKind::unreadable: return "unreadable";
        case ErrorKind::badOutput: return "bad_output";
        case ErrorKind::unavailable: return "unavailable";
        case ErrorKind::busy: return "busy";
        case ErrorKind::gone: return "gone";
    }
    std::unreachable();
}

platform::Json failureEventData(const platform::Error& error) {
    return platform::Json::objectInAddedOrder()
        .set("text", error.message())
        .set("code", wyomingFailureCode(error.kind()));
}

void endWithFailure(platform::wyoming::Peer& peer, const platform::Error& error) {
    platform::log("[wyoming] " + error.message());
    peer.send("error", failureEventData(error));
    peer.closeAfterSending();
}

}  // namespace zorvane
