#include "handler/wyoming/event_fields.h"

#include <cmath>

#include "platform/formats/json_writer.h"

namespace zorvane {
namespace {

// A whole number from 1 to 2^32 - 1.
std::optional<unsigned> countField(const platform::JsonDocument& data, std::string_view key) {
    const platform::JsonDocument* member = data.find(key);
    const double* number = member ? member->number() : nullptr;
    if (!number || *number < 1 || *number > 4294967295.0 || std::floor(*number) != *number) return std::nullopt;
    return static_cast<unsigned>(*number);
}

}  // namespace

std::string textField(const platform::JsonDocument& data, std::string_view key) {
    const platform::JsonDocument* member = data.find(key);
    const std::string* text = member ? member->text() : nullptr;
    return text ? *text : std::string();
}

const platform::JsonDocument& objectField(const platform::JsonDocument& data, std::string_view key) {
    static const platform::JsonDocument none(platform::JsonDocument::Members{});
    const platform::JsonDocument* member = data.find(key);
    return member && member->members() ? *member : none;
}

platform::Result<PcmFormat> pcmFormatOf(const platform::JsonDocument& data) {
    auto rate = countField(data, "rate"), width = countField(data, "width"), channels = countField(data, "channels");
    if (!rate || !width || !channels)
        return platform::fail(platform::ErrorKind::badInput, "音频格式须有 rate、width、channels (正整数)");
    return PcmFormat{.rate = *rate, .width = *width, .channels = *channels};
}

platform::Json pcmFormatData(PcmFormat format) {
    return platform::Json::objectInAddedOrder()
        .set("rate", format.rate)
        .set("width", format.width)
        .set("channels", format.channels);
}

}  // namespace zorvane
