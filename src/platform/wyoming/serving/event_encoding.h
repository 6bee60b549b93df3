#pragma once

#include <string>
#include <string_view>

#include "platform/formats/json_writer.h"

namespace zorvane::platform::wyoming {

// The protocol version the service's headers name.
inline constexpr std::string_view protocolVersion = "1.5.4";

// One event as it goes on the wire: the header line, the data as a block of its own (none
// when the data is empty) and the payload.
std::string encodeEvent(std::string_view type, const Json& data, std::string_view payload);

}  // namespace zorvane::platform::wyoming
