#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/http/request.h"

// A request whose body comes from a string, handed out in chunks of at most `chunk` bytes.
class StringBody final : public zorvane::platform::BodySource {
public:
    explicit StringBody(std::string body, std::size_t chunk = 1 << 20, bool announce = true)
        : body_(std::move(body)), chunk_(chunk), announce_(announce) {}

    zorvane::platform::Result<std::size_t> read(std::span<char> into) override {
        std::size_t n = std::min({into.size(), chunk_, body_.size() - offset_});
        std::memcpy(into.data(), body_.data() + offset_, n);
        offset_ += n;
        return n;
    }
    std::optional<std::uint64_t> announcedLength() const override {
        if (!announce_) return std::nullopt;
        return body_.size();
    }
    std::size_t consumed() const { return offset_; }

private:
    std::string body_;
    std::size_t offset_ = 0;
    std::size_t chunk_;
    bool announce_;
};

struct FakeRequest {
    FakeRequest(std::string method, std::string path, std::string query, std::string body = "",
                zorvane::platform::HeaderList headers = {})
        : body(std::move(body)), request(std::move(method), std::move(path), std::move(query), std::move(headers), this->body) {}

    StringBody body;
    zorvane::platform::Request request;
};
