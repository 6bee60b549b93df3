#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// A page file with the choices that come from the service's tables filled in, one a line where
// the marker's line is: "<!--speech formats-->" becomes an <option> per speech format a
// browser plays, in the order of their list, WAV chosen; "<!--synthesis programs-->" one per
// speaking program, the preferred first, its value the flag the synthesis status names it by;
// "<!--wyoming port-->" a <meta name="wyoming-port"> whose content is the Wyoming listener's
// port, empty when there is none.
std::string withChoices(std::string_view file, std::optional<std::uint16_t> wyomingPort);

}  // namespace zorvane
