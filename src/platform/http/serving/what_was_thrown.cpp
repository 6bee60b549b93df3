#include "platform/http/serving/what_was_thrown.h"

namespace zorvane::platform {

std::string whatWasThrown(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace zorvane::platform
