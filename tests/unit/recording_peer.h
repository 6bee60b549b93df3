#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/formats/json_tree.h"
#include "platform/http/websocket.h"

// A socket's peer that keeps what is sent to it and runs each job at once on the caller's
// thread, or drops it unrun.
class RecordingPeer final : public zorvane::platform::websocket::Peer {
public:
    explicit RecordingPeer(bool runsJobs = true) : runsJobs_(runsJobs) {}

    bool send(std::string text) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(text));
        return true;
    }
    bool gone() const override { return false; }
    bool run(std::function<void()> job) override {
        if (runsJobs_) job();
        return true;
    }
    void closeAfterSending() override { closed_ = true; }

    // What was sent since the last call, parsed.
    std::vector<zorvane::platform::JsonDocument> takeEvents() {
        std::lock_guard lock(mutex_);
        std::vector<zorvane::platform::JsonDocument> events;
        for (const std::string& text : sent_) events.push_back(zorvane::platform::parseJsonDocument(text).value());
        sent_.clear();
        return events;
    }
    bool closed() const { return closed_; }

private:
    bool runsJobs_;
    std::mutex mutex_;
    std::vector<std::string> sent_;
    bool closed_ = false;
};
