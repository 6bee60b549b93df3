#pragma once

#include <coroutine>
#include <optional>
#include <utility>

namespace zorvane::platform {

// A computation that can stop halfway, waiting for input, and go on where it stopped once the
// input is there: a lazily started coroutine returning a T. A Resumable awaited by another
// runs as its step; the outermost one is started by its owner, and control comes back to the
// owner whenever the innermost step waits (see ByteStream in the JSON decoder) or all is done.
template <class T>
class [[nodiscard]] Resumable {
public:
    struct promise_type {
        std::optional<T> value;
        std::coroutine_handle<> continuation = std::noop_coroutine();

        Resumable get_return_object() { return Resumable(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct GoOn {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(Handle done) noexcept { return done.promise().continuation; }
                void await_resume() noexcept {}
            };
            return GoOn{};
        }
        void return_value(T result) { value.emplace(std::move(result)); }
        void unhandled_exception() { throw; }
    };

    Resumable(Resumable&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Resumable& operator=(Resumable&&) = delete;
    ~Resumable() {
        if (handle_) handle_.destroy();
    }

    // As a step of another Resumable.
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
        handle_.promise().continuation = caller;
        return handle_;
    }
    T await_resume() { return std::move(*handle_.promise().value); }

    // For the owner of the outermost one.
    void start() { handle_.resume(); }
    bool done() const { return handle_.done(); }
    T take() { return std::move(*handle_.promise().value); }

private:
    using Handle = std::coroutine_handle<promise_type>;
    explicit Resumable(Handle handle) : handle_(handle) {}
    Handle handle_;
};

}  // namespace zorvane::platform
