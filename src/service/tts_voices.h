#pragma once

#include <string_view>
#include <vector>

#include "service/tts_service.h"

namespace zorvane {

// The zh-CN voices of edge-tts's "--list-voices" output, in line order: each line that
// mentions "zh-CN" and has a "Name:" field, its "Gender:" field "Unknown" when absent.
std::vector<TTSVoice> parseEdgeTTSVoices(std::string_view output);

}  // namespace zorvane
