#include "platform/formats/multipart.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/formats/ascii.h"
#include "platform/formats/media_type.h"

namespace zorvane::platform {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::size_t kMaxBoundaryLength = 70;

// RFC 2046 bchars. Keeping CR out of the boundary also keeps the delimiter search linear.
bool isBoundaryChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

Status checkBoundary(std::string_view boundary) {
    if (boundary.empty() || boundary.size() > kMaxBoundaryLength) return fail("bad multipart boundary length");
    for (char c : boundary)
        if (!isBoundaryChar(c)) return fail("bad character in multipart boundary");
    if (boundary.back() == ' ') return fail("multipart boundary ends in a space");
    return {};
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpaceOrTab(text.back())) text.remove_suffix(1);
    return text;
}

bool isHeaderName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

struct Delimiter {
    std::size_t contentEnd;  // where the CRLF before "--boundary" starts
    std::size_t next;        // first byte of the next part's headers
    bool closing;
};

// What follows "--boundary": "--" closes the body, otherwise white space and CRLF open a part.
std::optional<Delimiter> finishDelimiter(std::string_view body, std::size_t contentEnd, std::size_t afterBoundary) {
    if (body.substr(afterBoundary, 2) == "--") return Delimiter{contentEnd, body.size(), true};
    std::size_t pos = afterBoundary;
    while (pos < body.size() && isSpaceOrTab(body[pos])) ++pos;
    if (body.substr(pos, 2) != kCrlf) return std::nullopt;
    return Delimiter{contentEnd, pos + 2, false};
}

// `marker` is CRLF "--" boundary; a match not followed by a proper line end is content.
std::optional<Delimiter> findDelimiter(std::string_view body, std::string_view marker, std::size_t from) {
    for (;;) {
        std::size_t at = body.find(marker, from);
        if (at == std::string_view::npos) return std::nullopt;
        if (auto delimiter = finishDelimiter(body, at, at + marker.size())) return delimiter;
        from = at + 1;
    }
}

std::optional<Delimiter> findFirstDelimiter(std::string_view body, std::string_view marker) {
    std::string_view dashBoundary = marker.substr(kCrlf.size());
    std::optional<Delimiter> first;
    if (body.starts_with(dashBoundary)) first = finishDelimiter(body, 0, dashBoundary.size());
    if (!first) first = findDelimiter(body, marker, 0);
    return first;
}

struct PartHeaders {
    std::optional<std::string_view> disposition;  // unset when missing or given twice
    std::size_t end = 0;                          // the CRLF that ends the header block
};

Result<PartHeaders> parseHeaders(std::string_view body, std::size_t start, const MultipartLimits& limits) {
    PartHeaders headers;
    std::size_t dispositionCount = 0;
    std::size_t lineCount = 0;
    for (std::size_t pos = start;;) {
        std::size_t lineEnd = body.find(kCrlf, pos);
        if (lineEnd == std::string_view::npos) return fail("truncated part headers");
        if (lineEnd + kCrlf.size() - start > limits.maxHeaderBytes) return fail("part header block too large");
        std::string_view line = body.substr(pos, lineEnd - pos);
        if (line.empty()) {
            headers.end = lineEnd;
            break;
        }
        pos = lineEnd + kCrlf.size();
        if (++lineCount > limits.maxHeadersPerPart) return fail("too many part headers");
        if (isSpaceOrTab(line.front())) return fail("folded part header");
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isHeaderName(line.substr(0, colon)))
            return fail("malformed part header");
        if (equalsIgnoringAsciiCase(line.substr(0, colon), "content-disposition")) {
            ++dispositionCount;
            headers.disposition = trimSpacesAndTabs(line.substr(colon + 1));
        }
    }
    if (dispositionCount > 1) headers.disposition.reset();
    return headers;
}

// Parts without a usable form-data disposition are left out.
void addPart(MultipartForm& form, std::optional<std::string_view> disposition, std::string_view content) {
    if (!disposition) return;
    auto parsed = parseMediaType(*disposition);
    if (!parsed || parsed->type != "form-data") return;
    auto name = parsed->params.find("name");
    if (name == parsed->params.end() || name->second.empty()) return;

    auto fileName = parsed->params.find("filename");
    if (fileName != parsed->params.end() && !fileName->second.empty())
        form.files[name->second].push_back(FilePart{fileName->second, content});
    else
        form.values.emplace_back(name->second, std::string(content));
}

}  // namespace

Result<MultipartForm> parseMultipart(std::string_view body, std::string_view boundary,
                                     const MultipartLimits& limits) {
    if (auto valid = checkBoundary(boundary); !valid) return fail(std::move(valid.error()));
    std::string marker = "\r\n--";
    marker += boundary;

    auto delimiter = findFirstDelimiter(body, marker);
    if (!delimiter || delimiter->closing) return fail("multipart body has no opening delimiter");

    MultipartForm form;
    for (std::size_t partCount = 1;; ++partCount) {
        if (partCount > limits.maxParts) return fail("too many parts");
        auto headers = parseHeaders(body, delimiter->next, limits);
        if (!headers) return fail(std::move(headers.error()));
        // The CRLF ending the headers may already be the delimiter's: a part with no body.
        delimiter = findDelimiter(body, marker, headers->end);
        if (!delimiter) return fail("part not closed by a delimiter");
        std::size_t contentStart = std::min(headers->end + kCrlf.size(), delimiter->contentEnd);
        addPart(form, headers->disposition, body.substr(contentStart, delimiter->contentEnd - contentStart));
        if (delimiter->closing) return form;
    }
}

}  // namespace zorvane::platform
