#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// The voice names of the compatible speech API, in the order /v1/audio/voices lists them.
std::vector<std::string_view> openAIVoiceNames();

// The voice `requested` stands for when the program named `program` speaks; any other name,
// and any name for a program without voices of its own for them, is passed on as it is.
std::string mappedVoiceFor(std::string_view requested, std::string_view program);

}  // namespace zorvane
