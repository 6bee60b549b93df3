#include "handler/openai/event_stream.h"

#include "handler/common/json_reply.h"
#include "handler/openai/errors.h"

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

void EventStream::fail(platform::ErrorKind kind, std::string_view message) {
    OpenAIFailureReply reply = openAIFailureReply(kind);
    send(Json::objectInAddedOrder().set("type", "error").set(
        "error", apiError(Json::objectInAddedOrder(), message, reply.type(), {}, reply.code)));
}

}  // namespace zorvane
