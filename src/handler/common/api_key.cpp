#include "handler/common/api_key.h"

#include <algorithm>

#include "handler/common/json_reply.h"
#include "platform/formats/ascii.h"
#include "platform/formats/constant_time.h"

namespace zorvane {

bool keyMatches(const platform::Request& r, std::string_view key) {
    if (key.empty()) return true;
    // Authentication schemes are matched in any letter case.
    constexpr std::string_view scheme = "Bearer ";
    std::string_view given = r.header("Authorization").value_or("");
    bool schemeMatches = platform::equalsIgnoringAsciiCase(given.substr(0, scheme.size()), scheme);
    given.remove_prefix(std::min(given.size(), scheme.size()));
    return platform::equalInConstantTime(given, key) && schemeMatches;
}

bool keyAccepted(const platform::Request& r, platform::Response& w, std::string_view key) {
    if (keyMatches(r, key)) return true;
    writeJSON(w, 401, apiErrorBody("Incorrect API key provided.", "invalid_request_error", "", "invalid_api_key"));
    return false;
}

}  // namespace zorvane
