#include "platform/wyoming/serving/event_reader.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "platform/formats/json_tree.h"

namespace zorvane::platform::wyoming {
namespace {

bool isHeaderKey(std::string_view key) {
    return key == "type" || key == "data" || key == "data_length" || key == "payload_length";
}

// A length the header may give: absent or null is none; anything else must be a whole
// number of bytes, at most `cap`.
std::optional<Refusal> readLength(const JsonDocument& header, std::string_view key, std::uint64_t cap,
                                  Refusal overCap, std::uint64_t& length) {
    length = 0;
    const JsonDocument* field = header.find(key);
    if (!field || field->isNull()) return std::nullopt;
    const double* number = field->number();
    if (!number || !(*number >= 0) || std::floor(*number) != *number) return Refusal::lengthNotCount;
    if (*number > static_cast<double>(cap)) return overCap;
    length = static_cast<std::uint64_t>(*number);
    return std::nullopt;
}

// Moves the first of `bytes` to `into`, as many as are `left` to come of it. The room grows with
// what came, doubling, but never past what the whole will need.
void takeAnnounced(std::string& into, std::uint64_t& left, std::string_view& bytes) {
    std::string_view piece = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size())));
    std::size_t needed = into.size() + piece.size();
    if (needed > into.capacity()) {
        std::uint64_t whole = into.size() + left;
        into.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(needed, 2 * into.capacity()), whole)));
    }
    into.append(piece);
    left -= piece.size();
    bytes.remove_prefix(piece.size());
}

// What the header carries inline, with the data block's members over it: a key of both keeps
// the block's value.
JsonDocument::Members merged(JsonDocument::Members inlineData, JsonDocument::Members block) {
    if (inlineData.empty()) return block;
    std::unordered_set<std::string_view> overridden;
    for (const auto& member : block) overridden.insert(member.first);
    JsonDocument::Members all;
    all.reserve(inlineData.size() + block.size());
    for (auto& member : inlineData)
        if (!overridden.contains(member.first)) all.push_back(std::move(member));
    for (auto& member : block) all.push_back(std::move(member));
    return all;
}

}  // namespace

RefusalReply replyTo(Refusal refusal) {
    switch (refusal) {
        case Refusal::headerNotJson: return {"bad-event", "the header line is not JSON"};
        case Refusal::headerNotObject: return {"bad-event", "the header line is not a JSON object"};
        case Refusal::typeMissing: return {"bad-event", "the header has no text \"type\""};
        case Refusal::dataNotObject: return {"bad-event", "the header's \"data\" is not an object"};
        case Refusal::lengthNotCount: return {"bad-event", "a length in the header is not a whole number of bytes"};
        case Refusal::dataBlockNotObject: return {"bad-event", "the data block is not a JSON object"};
        case Refusal::headerTooLong: return {"too-large", "the header line is too long"};
        case Refusal::dataBlockTooLarge: return {"too-large", "the data block is too large"};
        case Refusal::payloadTooLarge: return {"too-large", "the payload is too large"};
    }
    return {"bad-event", "the event cannot be read"};
}

std::optional<Refusal> EventReader::feed(std::string_view bytes, const EventListener& onEvent) {
    if (refusal_) return refusal_;
    for (;;) {
        if (auto refused = settle(onEvent)) return refuse(*refused);
        if (bytes.empty()) return std::nullopt;
        switch (stage_) {
            case Stage::header: {
                std::size_t end = bytes.find('\n');
                std::string_view piece = bytes.substr(0, end);
                if (line_.size() + piece.size() > limits_.headerLine) return refuse(Refusal::headerTooLong);
                if (end == std::string_view::npos) {
                    line_.append(piece);
                    return std::nullopt;
                }
                bytes.remove_prefix(end + 1);
                std::optional<Refusal> refused;
                if (line_.empty()) {
                    refused = takeHeader(piece);
                } else {
                    line_.append(piece);
                    refused = takeHeader(line_);
                    line_ = {};
                }
                if (refused) return refuse(*refused);
                break;
            }
            case Stage::dataBlock: takeAnnounced(dataBlock_, dataLeft_, bytes); break;
            case Stage::payload: takeAnnounced(event_.payload, payloadLeft_, bytes); break;
        }
    }
}

std::optional<Refusal> EventReader::takeHeader(std::string_view line) {
    auto header = parseJsonDocument(line, isHeaderKey);
    if (!header) return Refusal::headerNotJson;
    if (!header->members()) return Refusal::headerNotObject;
    const JsonDocument* type = header->find("type");
    if (!type || !type->text()) return Refusal::typeMissing;
    const JsonDocument* data = header->find("data");
    if (data && !data->isNull() && !data->members()) return Refusal::dataNotObject;
    if (auto refused = readLength(*header, "data_length", limits_.dataBlock, Refusal::dataBlockTooLarge, dataLeft_))
        return refused;
    if (auto refused = readLength(*header, "payload_length", limits_.payload, Refusal::payloadTooLarge, payloadLeft_))
        return refused;
    event_.type = *type->text();
    event_.data = data && data->members() ? *data->members() : JsonDocument::Members{};
    stage_ = dataLeft_ > 0 ? Stage::dataBlock : Stage::payload;
    return std::nullopt;
}

std::optional<Refusal> EventReader::takeDataBlock() {
    auto block = parseJsonDocument(dataBlock_);
    dataBlock_ = {};
    if (!block || !block->members()) return Refusal::dataBlockNotObject;
    event_.data = merged(*event_.data.members(), std::move(*block->members()));
    return std::nullopt;
}

std::optional<Refusal> EventReader::settle(const EventListener& onEvent) {
    if (stage_ == Stage::dataBlock && dataLeft_ == 0) {
        if (auto refused = takeDataBlock()) return refused;
        stage_ = Stage::payload;
    }
    if (stage_ == Stage::payload && payloadLeft_ == 0) {
        stage_ = Stage::header;
        onEvent(std::exchange(event_, {}));
    }
    return std::nullopt;
}

}  // namespace zorvane::platform::wyoming
