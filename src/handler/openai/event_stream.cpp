#include "handler/openai/event_stream.h"

namespace zorvane {

using platform::Json;

bool EventStream::send(const Json& event) {
    if (!w_->streamStarted()) {
        w_->setHeader("Content-Type", "text/event-stream");
        w_->setHeader("Cache-Control", "no-cache");
    }
    std::string frame = "data: ";
    event.encodeTo(frame);
    frame += "\n\n";
    return w_->sendPiece(frame);
}

void EventStream::fail(std::string_view message) {
    send(Json::objectInAddedOrder().set("type", "error").set(
        "error",
        Json::objectInAddedOrder().set("message", message).set("type", "server_error").set("param", nullptr).set("code", nullptr)));
}

}  // namespace zorvane
