#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zorvane::platform {

// An error value: one message, with the error that caused it kept attached.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The message is the caller's full text; `cause` stays reachable through cause().
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // "context: cause's message", the usual way of wrapping.
    static Error wrap(std::string_view context, Error cause) {
        std::string message(context);
        message += ": ";
        message += cause.message();
        return Error(std::move(message), std::move(cause));
    }

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace zorvane::platform
