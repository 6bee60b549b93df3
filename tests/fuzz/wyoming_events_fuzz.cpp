// The Wyoming event reader: whatever the bytes and however they are split, it must read the
// same events and meet the same refusal, hand out data that is always an object and payloads
// within the cap, and read nothing once it has refused.
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "json_shape.h"
#include "platform/wyoming/serving/event_reader.h"

namespace {

using namespace zorvane::platform::wyoming;

// Small caps, so that inputs of a few hundred bytes reach them.
constexpr Limits limits{.headerLine = 512, .dataBlock = 256, .payload = 1024};

struct Read {
    std::vector<std::string> events;  // each event's shape
    std::optional<Refusal> refusal;
};

Read readInPieces(std::string_view bytes, std::size_t piece) {
    EventReader reader(limits);
    Read read;
    auto keep = [&](Event event) {
        require(event.data.members() != nullptr, "an event's data is an object");
        require(event.payload.size() <= limits.payload, "a payload is within its cap");
        read.events.push_back(std::to_string(event.type.size()) + ":" + event.type + shapeOf(event.data) +
                              std::to_string(event.payload.size()) + ":" + event.payload);
    };
    for (std::size_t at = 0; at < bytes.size() && !read.refusal; at += piece)
        read.refusal = reader.feed(bytes.substr(at, piece), keep);
    if (read.refusal) {
        bool more = false;
        require(reader.feed("{\"type\":\"a\"}\n", [&](Event) { more = true; }) == read.refusal && !more,
                "nothing is read after a refusal");
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is split.
    std::size_t piece = data[0] % 32 + 1;
    std::string_view bytes = inputText(data + 1, size - 1);
    Read whole = readInPieces(bytes, bytes.size() + 1);
    Read split = readInPieces(bytes, piece);
    require(whole.refusal == split.refusal, "a split meets the same refusal");
    require(whole.events == split.events, "a split reads the same events");
    return 0;
}
