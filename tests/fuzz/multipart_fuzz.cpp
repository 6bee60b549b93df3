// An upload as the transcription route takes it: the Content-Type line, then the body read
// under the body cap and parsed as a multipart form. Input: the header value, "\n", the body.
#include <string>

#include "fuzz_check.h"
#include "platform/formats/media_type.h"
#include "platform/formats/multipart.h"
#include "unit/fake_request.h"

namespace {

using namespace zorvane::platform;

constexpr std::size_t kBodyCap = 3000;
constexpr MultipartLimits kSmallLimits{.maxParts = 4, .maxHeadersPerPart = 3, .maxHeaderBytes = 256};

// The body through the capped reader, in pieces of a size the input picks.
std::optional<std::string> readCapped(std::string_view body) {
    StringBody source(std::string(body), 1 + body.size() % 97, /*announce=*/body.size() % 2 == 0);
    Request request("POST", "/api/v1/transcribe", "", {}, source);
    request.limitBody(kBodyCap);
    auto read = request.readWholeBody();
    require(read.has_value() != request.bodyLimitExceeded(), "a read fails exactly when the cap is passed");
    require(read.has_value() == (body.size() <= kBodyCap), "the cap lets through exactly what fits");
    if (read) require(*read == body, "the capped read gives back the body");
    return read ? std::optional(std::move(*read)) : std::nullopt;
}

bool insideOf(std::string_view part, std::string_view body) {
    return part.data() >= body.data() && part.data() + part.size() <= body.data() + body.size();
}

// Whether `content` holds a line that would have ended it: CRLF, "--boundary", then "--" or
// a line end after optional blanks.
bool holdsDelimiter(std::string_view content, std::string_view boundary) {
    std::string marker = "\r\n--" + std::string(boundary);
    for (std::size_t at = content.find(marker); at != std::string_view::npos; at = content.find(marker, at + 1)) {
        std::string_view after = content.substr(at + marker.size());
        if (after.starts_with("--")) return true;
        while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
        if (after.starts_with("\r\n")) return true;
    }
    return false;
}

std::size_t partCount(const MultipartForm& form) {
    std::size_t count = form.values.size();
    for (const auto& [name, files] : form.files) count += files.size();
    return count;
}

bool sameForm(const MultipartForm& a, const MultipartForm& b) {
    if (a.values != b.values || a.files.size() != b.files.size()) return false;
    for (const auto& [name, files] : a.files) {
        auto other = b.files.find(name);
        if (other == b.files.end() || other->second.size() != files.size()) return false;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].fileName != other->second[i].fileName || files[i].content != other->second[i].content ||
                files[i].contentType != other->second[i].contentType)
                return false;
    }
    return true;
}

void checkForm(std::string_view body, std::string_view boundary) {
    auto small = parseMultipart(body, boundary, kSmallLimits);
    auto full = parseMultipart(body, boundary);
    if (small) {
        require(full.has_value(), "what passes small limits passes the default ones");
        require(sameForm(*small, *full), "limits refuse forms, they never change one");
        require(partCount(*small) <= kSmallLimits.maxParts, "a form never has more parts than the cap");
    }
    if (!full) return;
    require(partCount(*full) <= MultipartLimits{}.maxParts, "a form never has more parts than the cap");
    for (const auto& [name, files] : full->files) {
        require(!name.empty() && !files.empty(), "file fields are named and hold files");
        for (const auto& file : files) {
            require(insideOf(file.content, body), "a file's content lies inside the body");
            require(!file.fileName.empty(), "a file part has a file name");
            require(!holdsDelimiter(file.content, boundary), "a file's content never spans a delimiter");
            require(!holdsDelimiter(file.contentType, boundary), "a part's Content-Type never spans a delimiter");
        }
    }
    for (const auto& [name, value] : full->values) {
        require(!name.empty(), "form values are named");
        require(value.size() <= body.size() && !holdsDelimiter(value, boundary),
                "a value never spans a delimiter");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = inputText(data, size);
    std::size_t lineEnd = input.find('\n');
    if (lineEnd == std::string_view::npos) return 0;
    auto contentType = parseMediaType(input.substr(0, lineEnd));
    std::string_view body = input.substr(lineEnd + 1);

    auto read = readCapped(body);
    if (!read || !contentType || contentType->type != "multipart/form-data") return 0;
    auto boundary = contentType->params.find("boundary");
    if (boundary == contentType->params.end()) return 0;
    checkForm(*read, boundary->second);
    return 0;
}
