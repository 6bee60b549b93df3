#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/formats/json_tree.h"
#include "platform/formats/json_writer.h"
#include "service/pcm_audio.h"

namespace zorvane {

// The text of a member, empty when it is missing, null or not text.
std::string textField(const platform::JsonDocument& data, std::string_view key);

// The member's object, or an empty one.
const platform::JsonDocument& objectField(const platform::JsonDocument& data, std::string_view key);

// The rate, width and channels of an audio-start or audio-chunk: whole numbers above zero.
platform::Result<PcmFormat> pcmFormatOf(const platform::JsonDocument& data);

// The members an audio event carries for `format`.
platform::Json pcmFormatData(PcmFormat format);

}  // namespace zorvane
