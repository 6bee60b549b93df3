#include "handler/realtime/server_events.h"

namespace zorvane {
namespace {

platform::Json textOrNull(const std::string& text) {
    if (text.empty()) return nullptr;
    return text;
}

}  // namespace

RealtimeIds::RealtimeIds() : random_(std::random_device{}()) {}

std::string RealtimeIds::next(std::string_view prefix) {
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string id(prefix);
    std::lock_guard lock(mutex_);
    for (int i = 0; i < 21; ++i) id += letters[pick(random_)];
    return id;
}

platform::Json serverEvent(RealtimeIds& ids, std::string_view type) {
    return platform::Json::objectInAddedOrder().set("type", type).set("event_id", ids.next("event_"));
}

platform::Json errorObject(const RealtimeError& error) {
    return platform::Json::objectInAddedOrder()
        .set("type", error.type)
        .set("code", textOrNull(error.code))
        .set("message", error.message)
        .set("param", textOrNull(error.param))
        .set("event_id", textOrNull(error.clientEventId));
}

std::string errorEvent(RealtimeIds& ids, const RealtimeError& error) {
    return serverEvent(ids, "error").set("error", errorObject(error)).encode();
}

}  // namespace zorvane
