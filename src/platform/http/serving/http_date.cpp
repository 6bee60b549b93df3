#include "platform/http/serving/http_date.h"

#include <ctime>

namespace zorvane::platform {

std::string httpDate() {
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[40];
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        cachedSecond = now;
    }
    return cached;
}

}  // namespace zorvane::platform
