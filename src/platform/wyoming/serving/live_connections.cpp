#include "platform/wyoming/serving/live_connections.h"

#include <vector>

#include "platform/wyoming/serving/connection.h"

namespace zorvane::platform::wyoming {

void LiveConnections::add(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    open_.emplace(connection.get(), connection);
}

void LiveConnections::remove(const Connection* connection) {
    std::lock_guard lock(mutex_);
    open_.erase(connection);
}

void LiveConnections::dropAll() {
    std::vector<std::shared_ptr<Connection>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, connection] : open_)
            if (auto held = connection.lock()) dropped.push_back(std::move(held));
    }
    // Each removes itself as it ends.
    for (const auto& connection : dropped) connection->end();
}

}  // namespace zorvane::platform::wyoming
