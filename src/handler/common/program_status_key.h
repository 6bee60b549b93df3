#pragma once

#include <string>
#include <string_view>

namespace zorvane {

// The name of a speaking program's flag in the synthesis status, which the page reads too: the
// program's own with "_" for "-" ("edge_tts").
std::string programStatusKey(std::string_view program);

}  // namespace zorvane
