#include "platform/http/serving/request_head.h"

#include <algorithm>
#include <vector>

#include "platform/formats/ascii.h"

namespace zorvane::platform {
namespace {

std::string_view trimOptionalSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> valuesOf(const HeaderList& headers, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : headers)
        if (equalsIgnoringAsciiCase(key, name)) values.push_back(value);
    return values;
}

// The elements of every header of that name, split at commas, empty ones dropped.
std::vector<std::string_view> listOf(const HeaderList& headers, std::string_view name) {
    std::vector<std::string_view> elements;
    for (std::string_view value : valuesOf(headers, name)) {
        for (;;) {
            std::size_t comma = value.find(',');
            std::string_view element = trimOptionalSpace(value.substr(0, comma));
            if (!element.empty()) elements.push_back(element);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return elements;
}

}  // namespace

std::optional<StockStatus> refusalOf(unsigned version, const HeaderList& headers) {
    if (findHeader(headers, "Transfer-Encoding")) {
        auto codings = listOf(headers, "Transfer-Encoding");
        if (codings.size() != 1 || !equalsIgnoringAsciiCase(codings.front(), "chunked")) return StockStatus::notImplemented;
    }
    for (std::string_view length : valuesOf(headers, "Content-Length"))
        if (!isDecimalDigits(trimOptionalSpace(length))) return StockStatus::badRequest;
    std::size_t hosts = valuesOf(headers, "Host").size();
    if (hosts > 1 || (version >= 11 && hosts == 0)) return StockStatus::badRequest;
    if (auto expect = findHeader(headers, "Expect"); expect && !equalsIgnoringAsciiCase(*expect, "100-continue"))
        return StockStatus::expectationFailed;
    return std::nullopt;
}

}  // namespace zorvane::platform
