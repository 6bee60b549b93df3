#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/metrics/families.h"
#include "platform/os/files.h"

namespace zorvane::platform::metrics {
namespace {

// The fields of /proc/self/stat after the command name, which may hold spaces; field 3
// (the state) comes first.
std::vector<std::string> statFields() {
    auto stat = readWholeFile("/proc/self/stat");
    if (!stat) return {};
    std::size_t nameEnd = stat->rfind(')');
    if (nameEnd == std::string::npos) return {};
    std::istringstream rest(stat->substr(nameEnd + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(std::move(field));
    return fields;
}

// Seconds since the epoch at which the machine booted, from /proc/stat.
double bootTime() {
    auto stat = readWholeFile("/proc/stat");
    if (!stat) return 0;
    std::size_t at = stat->find("\nbtime ");
    return at == std::string::npos ? 0 : std::stod(stat->substr(at + 7));
}

double openDescriptors() {
    std::error_code ec;
    double open = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", ec), end; !ec && entry != end;
         entry.increment(ec))
        ++open;
    return open;
}

double descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<double>(limit.rlim_cur);
}

}  // namespace

std::vector<prometheus::MetricFamily> processFamilies() {
    std::vector<std::string> fields = statFields();
    // Field n of the manual's numbering is fields[n - 3].
    auto field = [&](std::size_t n) { return n - 3 < fields.size() ? std::stod(fields[n - 3]) : 0.0; };
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));

    std::vector<prometheus::MetricFamily> families;
    families.push_back(counterOf("process_cpu_seconds_total", "User and system CPU time spent, in seconds.",
                                 (field(14) + field(15)) / ticks));
    families.push_back(gaugeOf("process_resident_memory_bytes", "Resident memory size in bytes.", field(24) * pageSize));
    families.push_back(gaugeOf("process_virtual_memory_bytes", "Virtual memory size in bytes.", field(23)));
    families.push_back(gaugeOf("process_open_fds", "Open file descriptors.", openDescriptors()));
    families.push_back(gaugeOf("process_max_fds", "The limit of open file descriptors.", descriptorLimit()));
    families.push_back(gaugeOf("process_threads", "Threads of the process.", field(20)));
    families.push_back(gaugeOf("process_start_time_seconds", "Start time of the process since the epoch, in seconds.",
                               bootTime() + field(22) / ticks));
    return families;
}

}  // namespace zorvane::platform::metrics
