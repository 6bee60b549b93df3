#pragma once

// The names the server's pieces share for Boost.Beast and Asio; only platform/http sees them.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zorvane::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto noThrow = asio::as_tuple(use_awaitable);

using RequestParser = http::request_parser<http::buffer_body>;

}  // namespace zorvane::platform
