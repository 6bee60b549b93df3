// The query string: "&"-separated pairs, "+" and percent-escapes decoded.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "platform/formats/query_string.h"

namespace {

using namespace zorvane::platform;

std::string encodeComponent(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (c == ' ') {
            encoded += '+';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::string encodeQuery(const FormValues& values) {
    std::string query;
    for (const auto& [name, value] : values) {
        if (!query.empty()) query += '&';
        query += encodeComponent(name);
        query += '=';
        query += encodeComponent(value);
    }
    return query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = inputText(data, size);
    auto values = parseQuery(input);
    if (input.find(';') != std::string_view::npos) require(!values, "a \";\" fails the whole query");
    if (!values) return 0;
    std::size_t pieces = static_cast<std::size_t>(std::ranges::count(input, '&')) + 1;
    require(values->size() <= pieces, "at most one pair per piece");
    for (const auto& [name, value] : *values)
        require(firstValue(*values, name).has_value(), "every name given is found");
    if (!values->empty())
        require(firstValue(*values, values->front().first) == values->front().second, "the first value wins");
    require(parseQuery(encodeQuery(*values)) == *values, "an encoded query parses back to the same pairs");
    return 0;
}
