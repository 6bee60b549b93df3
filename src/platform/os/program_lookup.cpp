/*
 * Tries the PATH entries from left to right, building each candidate path in one reused string,
 * until one passes the checks or the entries run out.
 */
#include "platform/os/program_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zorvane::platform {

std::optional<std::string> findProgram(std::string_view name) {
    const char* searchPath = std::getenv("PATH");
    if (searchPath == nullptr || *searchPath == '\0') return std::nullopt;

    std::string_view entries(searchPath);
    std::string candidate;
    candidate.reserve(entries.size() + 1 + name.size());
    for (;;) {
        // Without a further colon, substr(0, npos) takes the whole rest, so the last entry is
        // tried before the loop ends.
        auto colon = entries.find(':');
        std::string_view entry = entries.substr(0, colon);
        candidate.assign(entry.empty() ? "." : entry);
        candidate += '/';
        candidate += name;
        struct stat status;
        // A directory can pass the X_OK check too, hence the S_ISDIR test. AT_EACCESS checks with
        // the effective ids.
        if (::stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
            // The first match decides; one through the working directory is refused, not skipped.
            if (!entry.starts_with('/')) return std::nullopt;
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        entries.remove_prefix(colon + 1);
    }
}

}  // namespace zorvane::platform
