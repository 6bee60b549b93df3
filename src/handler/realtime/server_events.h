#pragma once

#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "platform/formats/json_writer.h"

namespace zorvane {

// The ids a session gives its events, items and itself: a prefix and 21 random letters and
// digits. Used from the loop and the session's jobs alike.
class RealtimeIds {
public:
    RealtimeIds();
    std::string next(std::string_view prefix);  // "event_", "item_", "sess_"

private:
    std::mutex mutex_;
    std::mt19937_64 random_;
};

// A server event with its type and a new event id; its other fields are set after them.
platform::Json serverEvent(RealtimeIds& ids, std::string_view type);

// What is wrong, as an "error" event carries it: {type, code, message, param, event_id}.
struct RealtimeError {
    std::string type = "invalid_request_error";
    std::string code = {};
    std::string message = {};
    std::string param = {};          // null when empty
    std::string clientEventId = {};  // the event it answers, when that had one; null when empty
};

platform::Json errorObject(const RealtimeError& error);
std::string errorEvent(RealtimeIds& ids, const RealtimeError& error);

}  // namespace zorvane
