#include "handler/common/shown_failure.h"

namespace zorvane {

std::string_view shownFailure(const platform::Error& error) {
    std::string_view message = error.message();
    const platform::Error* cause = error.cause();
    if (!cause || cause->message().empty()) return message;
    message = message.substr(0, message.find(cause->message()));
    while (message.ends_with(' ') || message.ends_with(':')) message.remove_suffix(1);
    // One that only restates its cause shows what the cause would.
    return message.empty() ? shownFailure(*cause) : message;
}

}  // namespace zorvane
