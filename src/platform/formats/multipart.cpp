#include "platform/formats/multipart.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/formats/ascii.h"
#include "platform/formats/media_type.h"

namespace zorvane::platform {
namespace {

constexpr std::size_t kMaxBoundaryLength = 70;

// RFC 2046 bchars. Keeping CR and LF out of the boundary also keeps the delimiter search linear.
bool isBoundaryChar(char c) {
    return isAsciiAlphanumeric(c) || std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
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

// The line end of the whole body: CRLF, or a bare LF when the first delimiter line ends
// in one, as common MIME readers allow.
struct Framing {
    std::string_view lineEnd;
    std::string marker;  // line end, "--", boundary
};

struct Delimiter {
    std::size_t contentEnd;  // where the line end before "--boundary" starts
    std::size_t next;        // first byte of the next part's headers
    bool closing;
};

// What follows "--boundary": "--" closes the body, otherwise white space and the line end
// open a part.
std::optional<Delimiter> finishDelimiter(std::string_view body, std::size_t contentEnd, std::size_t afterBoundary,
                                         std::string_view lineEnd) {
    if (body.substr(afterBoundary, 2) == "--") return Delimiter{contentEnd, body.size(), true};
    std::size_t pos = afterBoundary;
    while (pos < body.size() && isSpaceOrTab(body[pos])) ++pos;
    if (body.substr(pos, lineEnd.size()) != lineEnd) return std::nullopt;
    return Delimiter{contentEnd, pos + lineEnd.size(), false};
}

// A match of the marker not followed by a proper line end is content.
std::optional<Delimiter> findDelimiter(std::string_view body, const Framing& framing, std::size_t from) {
    for (;;) {
        std::size_t at = body.find(framing.marker, from);
        if (at == std::string_view::npos) return std::nullopt;
        if (auto delimiter = finishDelimiter(body, at, at + framing.marker.size(), framing.lineEnd))
            return delimiter;
        from = at + 1;
    }
}

struct FirstDelimiter {
    Framing framing;
    Delimiter delimiter;
};

// The first "--boundary" at a line start; its own line end sets the body's. Whatever
// stands before it is preamble.
std::optional<FirstDelimiter> findFirstDelimiter(std::string_view body, std::string_view boundary) {
    std::string dashBoundary = "--" + std::string(boundary);
    for (std::size_t at = 0;; ++at) {
        at = body.find(dashBoundary, at);
        if (at == std::string_view::npos) return std::nullopt;
        if (at > 0 && body[at - 1] != '\n') continue;
        std::size_t after = at + dashBoundary.size();
        for (std::string_view lineEnd : {std::string_view("\r\n"), std::string_view("\n")}) {
            if (auto delimiter = finishDelimiter(body, at, after, lineEnd))
                return FirstDelimiter{Framing{lineEnd, std::string(lineEnd) + dashBoundary}, *delimiter};
        }
    }
}

struct PartHeaders {
    std::optional<std::string> disposition;  // unset when missing or given twice
    std::string contentType;                 // the last one given
    std::size_t end = 0;                     // the line end that ends the header block
};

Result<PartHeaders> parseHeaders(std::string_view body, std::size_t start, std::string_view lineEnd,
                                 const MultipartLimits& limits) {
    PartHeaders headers;
    std::size_t dispositionCount = 0;
    std::size_t headerCount = 0;
    bool continuesDisposition = false;
    for (std::size_t pos = start;;) {
        std::size_t end = body.find(lineEnd, pos);
        if (end == std::string_view::npos) return fail("truncated part headers");
        if (end + lineEnd.size() - start > limits.maxHeaderBytes) return fail("part header block too large");
        std::string_view line = body.substr(pos, end - pos);
        if (line.empty()) {
            headers.end = end;
            break;
        }
        pos = end + lineEnd.size();
        // Obsolete folding: a line that starts with white space goes on with the header before.
        if (isSpaceOrTab(line.front())) {
            if (headerCount == 0) return fail("folded part header with nothing before it");
            if (continuesDisposition) *headers.disposition += " " + std::string(trimSpacesAndTabs(line));
            continue;
        }
        if (++headerCount > limits.maxHeadersPerPart) return fail("too many part headers");
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isHeaderName(line.substr(0, colon)))
            return fail("malformed part header");
        continuesDisposition = equalsIgnoringAsciiCase(line.substr(0, colon), "content-disposition");
        if (continuesDisposition) {
            ++dispositionCount;
            headers.disposition = std::string(trimSpacesAndTabs(line.substr(colon + 1)));
        } else if (equalsIgnoringAsciiCase(line.substr(0, colon), "content-type")) {
            headers.contentType = std::string(trimSpacesAndTabs(line.substr(colon + 1)));
        }
    }
    if (dispositionCount > 1) headers.disposition.reset();
    return headers;
}

// Parts without a usable form-data disposition are left out.
void addPart(MultipartForm& form, const PartHeaders& headers, std::string_view content) {
    if (!headers.disposition) return;
    auto parsed = parseMediaType(*headers.disposition);
    if (!parsed || parsed->type != "form-data") return;
    auto name = parsed->params.find("name");
    if (name == parsed->params.end() || name->second.empty()) return;

    auto fileName = parsed->params.find("filename");
    if (fileName != parsed->params.end() && !fileName->second.empty())
        form.files[name->second].push_back(FilePart{fileName->second, content, headers.contentType});
    else
        form.values.emplace_back(name->second, std::string(content));
}

}  // namespace

Result<MultipartForm> parseMultipart(std::string_view body, std::string_view boundary,
                                     const MultipartLimits& limits) {
    if (auto valid = checkBoundary(boundary); !valid) return fail(std::move(valid.error()));

    auto first = findFirstDelimiter(body, boundary);
    if (!first) return fail("multipart body has no delimiter");
    const Framing& framing = first->framing;
    std::optional<Delimiter> delimiter = first->delimiter;

    MultipartForm form;
    for (std::size_t partCount = 1; !delimiter->closing; ++partCount) {
        if (partCount > limits.maxParts) return fail("too many parts");
        auto headers = parseHeaders(body, delimiter->next, framing.lineEnd, limits);
        if (!headers) return fail(std::move(headers.error()));
        // The line end closing the headers may already be the delimiter's: a part with no body.
        delimiter = findDelimiter(body, framing, headers->end);
        if (!delimiter) return fail("part not closed by a delimiter");
        std::size_t contentStart = std::min(headers->end + framing.lineEnd.size(), delimiter->contentEnd);
        addPart(form, *headers, body.substr(contentStart, delimiter->contentEnd - contentStart));
    }
    return form;
}

}  // namespace zorvane::platform
