#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wyoming/conversation.h"
#include "platform/wyoming/server.h"

namespace zorvane::platform::wyoming {

// Why a client's bytes were refused; reading ends there.
enum class Refusal {
    headerNotJson,
    headerNotObject,
    typeMissing,
    dataNotObject,
    lengthNotCount,
    dataBlockNotObject,
    headerTooLong,
    dataBlockTooLarge,
    payloadTooLarge,
};

// What the error event that answers a refusal says.
struct RefusalReply {
    std::string_view code;
    std::string_view text;
};
RefusalReply replyTo(Refusal refusal);

// Turns the bytes of a connection into events, however the bytes are split. Memory grows with
// the bytes that came, never to a length that was only announced.
class EventReader {
public:
    using EventListener = std::function<void(Event event)>;

    explicit EventReader(const Limits& limits) : limits_(limits) {}

    // Reads `bytes` on from where the last call stopped, handing each event to `onEvent` as it
    // is completed. The refusal, once the bytes break the framing or a cap: nothing after
    // that is read, now or by a later call.
    std::optional<Refusal> feed(std::string_view bytes, const EventListener& onEvent);

private:
    enum class Stage { header, dataBlock, payload };

    std::optional<Refusal> takeHeader(std::string_view line);
    std::optional<Refusal> takeDataBlock();
    // Moves past each part that is complete, handing out the event once all are.
    std::optional<Refusal> settle(const EventListener& onEvent);
    std::optional<Refusal> refuse(Refusal refusal) { return refusal_ = refusal; }

    Limits limits_;
    std::optional<Refusal> refusal_;
    Stage stage_ = Stage::header;
    std::string line_;
    std::string dataBlock_;
    std::uint64_t dataLeft_ = 0;
    std::uint64_t payloadLeft_ = 0;
    Event event_;
};

}  // namespace zorvane::platform::wyoming
