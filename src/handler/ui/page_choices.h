#pragma once

#include <string>
#include <string_view>

namespace zorvane {

// A page file with the choices that come from the service's tables filled in, one a line where
// the marker's line is: "<!--speech formats-->" becomes an <option> per speech format a
// browser plays, in the order of their list, WAV chosen; "<!--synthesis programs-->" one per
// speaking program, the preferred first, its value the flag the synthesis status names it by.
std::string withChoices(std::string_view file);

}  // namespace zorvane
