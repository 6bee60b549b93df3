#include "platform/http/serving/listener.h"

#include <algorithm>

#include "platform/http/serving/listen_address.h"
#include "platform/http/serving/what_was_thrown.h"
#include "platform/os/logger.h"

namespace zorvane::platform {

Status Listener::listen(unsigned short port) {
    boost::system::error_code ec;
    auto stepFailure = [&](std::string_view step) {
        return listenFailure(address_, std::string(step) + ": " + ec.message());
    };
    // Dual-stack where the host has IPv6, so one socket takes both families.
    acceptor_.open(tcp::v6(), ec);
    if (!ec) acceptor_.set_option(asio::ip::v6_only(false), ec);
    tcp::endpoint endpoint(tcp::v6(), port);
    if (ec) {
        acceptor_.close(ec);
        acceptor_.open(tcp::v4(), ec);
        if (ec) return stepFailure("socket");
        endpoint = tcp::endpoint(tcp::v4(), port);
    }
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor_.bind(endpoint, ec);
    if (ec) return stepFailure("bind");
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return stepFailure("listen");
    return {};
}

awaitable<void> Listener::keepAccepting() {
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await acceptLoop();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        log(protocol_ + ": Accept loop failed: " + whatWasThrown(failure) + "; restarting");
        asio::steady_timer pause(loop_, std::chrono::milliseconds(100));
        co_await pause.async_wait(noThrow);
    }
}

awaitable<void> Listener::acceptLoop() {
    std::chrono::milliseconds retryDelay{0};
    for (;;) {
        asio::io_context& loop = loops_.next();
        auto [ec, socket] = co_await acceptor_.async_accept(loop, noThrow);
        if (ec == asio::error::operation_aborted) co_return;
        if (!ec) ec = serveAccepted(loop, std::move(socket));
        if (ec) {
            // Out of descriptors or memory: back off rather than spin.
            retryDelay = std::clamp(retryDelay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
            log(protocol_ + ": Accept error: " + ec.message() + "; retrying in " + std::to_string(retryDelay.count()) +
                "ms");
            asio::steady_timer pause(loop_, retryDelay);
            co_await pause.async_wait(noThrow);
            continue;
        }
        retryDelay = std::chrono::milliseconds(0);
    }
}

boost::system::error_code Listener::serveAccepted(asio::io_context& loop, tcp::socket socket) {
    try {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        serve_(loop, std::move(socket));
        return {};
    } catch (const boost::system::system_error& failure) {
        return failure.code();
    }
}

}  // namespace zorvane::platform
