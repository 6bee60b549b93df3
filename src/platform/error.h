#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zorvane::platform {

// What went wrong, in terms that fit any work: the layers above name their own failures with
// these. Each API turns a kind into everything its reply carries in one switch that names every
// kind, so that a kind added here is a warning, and in CI's build an error, until each API has
// decided its answer.
enum class ErrorKind {
    failed,       // the work itself failed: a program, a file, a read
    badInput,     // the request cannot be read as one
    tooLarge,     // its body is over the cap
    notOffered,   // well formed, but asks for what is not offered (a language, ...)
    notFound,     // names what is not there (a voice the speaking program does not have)
    unreadable,   // what was handed in holds nothing that can be read (an upload with no audio)
    badOutput,    // what the work gave back cannot be read, and would be the same on another try
    unavailable,  // what does the work is not installed
    busy,         // too many calls wait already; a later one may get through
    gone,         // the caller left before the work began
};

// An error value: a kind and one message, with the error that caused it kept attached.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    // The message is the caller's full text; `cause` stays reachable through cause() and,
    // unless another is given, lends the error its kind.
    Error(std::string message, Error cause) : Error(cause.kind(), std::move(message), std::move(cause)) {}
    Error(ErrorKind kind, std::string message, Error cause)
        : kind_(kind), message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // "context: cause's message", the usual way of wrapping.
    static Error wrap(std::string_view context, Error cause) {
        std::string message(context);
        message += ": ";
        message += cause.message();
        return Error(std::move(message), std::move(cause));
    }

    // The same error, of another kind.
    Error withKind(ErrorKind kind) && {
        kind_ = kind;
        return std::move(*this);
    }

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

private:
    ErrorKind kind_ = ErrorKind::failed;
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace zorvane::platform
