#include "platform/formats/query_string.h"

#include "platform/formats/percent_decode.h"

namespace zorvane::platform {
namespace {

Result<std::string> decodeComponent(std::string_view encoded) {
    auto decoded = percentDecode(encoded, /*plusIsSpace=*/true);
    if (!decoded) return fail("bad percent-escape in query");
    return std::move(*decoded);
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
