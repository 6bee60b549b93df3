#include "platform/wyoming/serving/event_encoding.h"

namespace zorvane::platform::wyoming {

std::string encodeEvent(std::string_view type, const Json& data, std::string_view payload) {
    std::string block = data.encode();
    if (block == "{}" || block == "null") block.clear();
    Json header = Json::objectInAddedOrder();
    header.set("type", type);
    header.set("version", protocolVersion);
    if (!block.empty()) header.set("data_length", block.size());
    if (!payload.empty()) header.set("payload_length", payload.size());
    std::string event = header.encode();
    event.reserve(event.size() + 1 + block.size() + payload.size());
    event += '\n';
    event += block;
    event += payload;
    return event;
}

}  // namespace zorvane::platform::wyoming
