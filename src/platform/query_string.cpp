#include "platform/query_string.h"

namespace zorvane::platform {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::string> decodeComponent(std::string_view encoded) {
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            int high = i + 2 < encoded.size() ? hexDigit(encoded[i + 1]) : -1;
            int low = high >= 0 ? hexDigit(encoded[i + 2]) : -1;
            if (low < 0) return fail("bad percent-escape in query");
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

}  // namespace

Result<FormValues> parseQuery(std::string_view rawQuery) {
    FormValues values;
    while (!rawQuery.empty()) {
        std::size_t amp = rawQuery.find('&');
        std::string_view piece = rawQuery.substr(0, amp);
        rawQuery.remove_prefix(amp == std::string_view::npos ? rawQuery.size() : amp + 1);
        if (piece.empty()) continue;
        if (piece.find(';') != std::string_view::npos) return fail("\";\" in query");

        std::size_t equals = piece.find('=');
        auto name = decodeComponent(piece.substr(0, equals));
        if (!name) return fail(std::move(name.error()));
        auto value = decodeComponent(equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1));
        if (!value) return fail(std::move(value.error()));
        values.emplace_back(std::move(*name), std::move(*value));
    }
    return values;
}

std::optional<std::string> firstValue(const FormValues& values, std::string_view name) {
    for (const auto& [key, value] : values)
        if (key == name) return value;
    return std::nullopt;
}

}  // namespace zorvane::platform
