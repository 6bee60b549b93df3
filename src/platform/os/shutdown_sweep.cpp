#include "platform/os/shutdown_sweep.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zorvane::platform {
namespace {

// Long enough for a program to act on SIGTERM, short enough that stopping stays immediate.
constexpr auto terminationGrace = std::chrono::milliseconds(200);
constexpr auto pollInterval = std::chrono::milliseconds(5);

struct Live {
    std::mutex mutex;
    // Each group, and whether its leader has ended (only noted once the sweep has begun).
    std::map<int, bool> groups;
    std::set<std::string> files;
    bool sweeping = false;
};

Live& live() {
    static Live registry;
    return registry;
}

bool everyLeaderEnded() {
    std::lock_guard lock(live().mutex);
    return std::ranges::all_of(live().groups, [](const auto& group) { return group.second; });
}

void signalGroups(const std::vector<int>& groups, int signal) {
    for (int group : groups) ::kill(-group, signal);
}

}  // namespace

bool registerChildGroup(int group) {
    {
        std::lock_guard lock(live().mutex);
        if (!live().sweeping) {
            live().groups.emplace(group, false);
            return true;
        }
    }
    ::kill(-group, SIGKILL);
    return false;
}

bool releaseChildGroup(int group) {
    std::lock_guard lock(live().mutex);
    if (live().sweeping) {
        if (auto found = live().groups.find(group); found != live().groups.end()) found->second = true;
        return false;
    }
    live().groups.erase(group);
    return true;
}

void registerTempFile(const std::string& path) {
    std::lock_guard lock(live().mutex);
    live().files.insert(path);
}

void forgetTempFile(const std::string& path) {
    std::lock_guard lock(live().mutex);
    live().files.erase(path);
}

void sweepAtShutdown() {
    // From here on no leader is reaped, so every group signalled below is still the one its
    // request started.
    std::vector<int> signalled;
    {
        std::lock_guard lock(live().mutex);
        live().sweeping = true;
        for (const auto& [group, ended] : live().groups) signalled.push_back(group);
    }
    signalGroups(signalled, SIGTERM);

    auto deadline = std::chrono::steady_clock::now() + terminationGrace;
    while (!everyLeaderEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(pollInterval);
    // Also the groups whose leader has ended: what the leader started may still run in them.
    signalGroups(signalled, SIGKILL);

    std::lock_guard lock(live().mutex);
    for (const auto& path : live().files) ::unlink(path.c_str());
    live().files.clear();
}

}  // namespace zorvane::platform
