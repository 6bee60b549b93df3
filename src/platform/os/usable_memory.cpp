/*
 * Works out how many bytes of memory the process can use: the smaller of what the system reports
 * as available and the tightest control group limit. The text of the proc files is split into
 * lines and parsed without copying, so the views stay valid only while that text lives. An
 * unreadable or unparsable source counts as unknown and leaves the decision to the others.
 */
#include "platform/os/usable_memory.h"

#include <algorithm>
#include <charconv>
#include <ranges>
#include <vector>

#include "platform/formats/text.h"
#include "platform/os/files.h"

namespace zorvane::platform {
namespace {

std::vector<std::string_view> piecesOf(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (auto piece : std::views::split(text, separator)) pieces.emplace_back(piece.begin(), piece.end());
    return pieces;
}

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
    std::uint64_t value = 0;
    // from_chars takes no leading space or plus sign and reports overflow as an error; the check
    // on `end` refuses trailing characters, so "12x" gives nothing.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The limit in a group's limit file, when it sets one: v2 writes "max" for none, v1 a number
// near 2^63.
std::optional<std::uint64_t> limitIn(const std::string& file) {
    auto text = readWholeFile(file);
    if (!text) return std::nullopt;
    auto limit = wholeNumber(trimSpace(*text));
    constexpr std::uint64_t noLimitFrom = std::uint64_t{1} << 62;
    if (!limit || *limit >= noLimitFrom) return std::nullopt;
    return limit;
}

// Where the groups of one line of /proc/self/cgroup ("ID:CONTROLLERS:PATH") keep their memory
// limit: v2's unified hierarchy at the mount root, or v1's memory hierarchy below it. Nothing for
// a line of other controllers.
struct Hierarchy {
    std::string root;
    std::string_view limitFile;
};

std::optional<Hierarchy> memoryHierarchyOf(std::string_view controllers, const std::string& mountRoot) {
    // An empty controller list marks the v2 line, as in "0::/app".
    if (controllers.empty()) return Hierarchy{mountRoot, "memory.max"};
    for (std::string_view controller : piecesOf(controllers, ','))
        if (controller == "memory") return Hierarchy{mountRoot + "/memory", "memory.limit_in_bytes"};
    return std::nullopt;
}

// An absent value means no known bound, not zero, so the other one wins.
std::optional<std::uint64_t> smaller(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

}  // namespace

std::optional<std::uint64_t> availableMemoryOf(std::string_view meminfo) {
    for (std::string_view line : piecesOf(meminfo, '\n')) {
        constexpr std::string_view key = "MemAvailable:";
        if (!line.starts_with(key)) continue;
        std::string_view value = trimSpace(line.substr(key.size()));
        if (!value.ends_with(" kB")) return std::nullopt;
        auto kib = wholeNumber(value.substr(0, value.size() - 3));
        if (!kib) return std::nullopt;
        // The kernel's kB is 1024 bytes: "16 kB" gives 16384.
        return *kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> controlGroupMemoryLimit(std::string_view selfCgroup, const std::string& mountRoot) {
    std::optional<std::uint64_t> found;
    for (std::string_view line : piecesOf(selfCgroup, '\n')) {
        std::size_t first = line.find(':');
        std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        // Also passes over the empty piece after the final newline.
        if (second == std::string_view::npos) continue;
        auto hierarchy = memoryHierarchyOf(line.substr(first + 1, second - first - 1), mountRoot);
        if (!hierarchy) continue;
        std::string group(line.substr(second + 1));
        // A limit on a parent group binds its children too, so each level up to the root is read.
        for (;;) {
            std::string directory = hierarchy->root + (group == "/" ? "" : group);
            found = smaller(found, limitIn(directory + "/" + std::string(hierarchy->limitFile)));
            if (group.empty() || group == "/") break;
            // Drops the last component but keeps the leading slash: "/a/b" becomes "/a", then "/",
            // where the loop ends after reading the root.
            group.erase(std::max<std::size_t>(group.rfind('/'), 1));
        }
    }
    return found;
}

std::optional<std::uint64_t> usableMemory() {
    auto meminfo = readWholeFile("/proc/meminfo");
    auto cgroup = readWholeFile("/proc/self/cgroup");
    return smaller(meminfo ? availableMemoryOf(*meminfo) : std::nullopt,
                   cgroup ? controlGroupMemoryLimit(*cgroup, "/sys/fs/cgroup") : std::nullopt);
}

}  // namespace zorvane::platform
