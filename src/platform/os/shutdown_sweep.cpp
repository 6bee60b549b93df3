#include "platform/os/shutdown_sweep.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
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
    std::set<int> groups;
    std::set<std::string> files;
    bool sweeping = false;
};

Live& live() {
    static Live registry;
    return registry;
}

std::vector<int> liveGroups() {
    std::lock_guard lock(live().mutex);
    return {live().groups.begin(), live().groups.end()};
}

void signalGroups(const std::vector<int>& groups, int signal) {
    for (int group : groups) ::kill(-group, signal);
}

}  // namespace

bool registerChildGroup(int group) {
    {
        std::lock_guard lock(live().mutex);
        if (!live().sweeping) {
            live().groups.insert(group);
            return true;
        }
    }
    ::kill(-group, SIGKILL);
    return false;
}

void forgetChildGroup(int group) {
    std::lock_guard lock(live().mutex);
    live().groups.erase(group);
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
    std::vector<int> signalled;
    {
        std::lock_guard lock(live().mutex);
        live().sweeping = true;
        signalled.assign(live().groups.begin(), live().groups.end());
    }
    signalGroups(signalled, SIGTERM);

    // A group leaves the registry when its leader has been waited for by its request's thread.
    auto deadline = std::chrono::steady_clock::now() + terminationGrace;
    while (!liveGroups().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(pollInterval);
    // Also the groups whose leader is gone: what the leader started may still run in them.
    signalGroups(signalled, SIGKILL);

    std::lock_guard lock(live().mutex);
    for (const auto& path : live().files) ::unlink(path.c_str());
    live().files.clear();
}

}  // namespace zorvane::platform
