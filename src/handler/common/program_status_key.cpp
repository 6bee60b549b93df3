#include "handler/common/program_status_key.h"

#include <algorithm>

namespace zorvane {

std::string programStatusKey(std::string_view program) {
    std::string key(program);
    std::ranges::replace(key, '-', '_');
    return key;
}

}  // namespace zorvane
