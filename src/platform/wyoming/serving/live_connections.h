#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace zorvane::platform::wyoming {

class Connection;

// The connections open now, so that the server can drop them all once its loops have stopped.
class LiveConnections {
public:
    void add(const std::shared_ptr<Connection>& connection);
    void remove(const Connection* connection);
    // Ends every connection still open; only once no loop runs any more.
    void dropAll();

private:
    std::mutex mutex_;
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> open_;
};

}  // namespace zorvane::platform::wyoming
