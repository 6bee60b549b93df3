#include "platform/formats/media_type.h"

#include <string>

#include "platform/formats/ascii.h"

namespace zorvane::platform {
namespace {

bool isTokenChar(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Inside quotes anything but control characters (tab aside) may appear, UTF-8 file names included.
bool isQuotedChar(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

// A cursor over the header value; every take* consumes what it returns.
class Scanner {
public:
    explicit Scanner(std::string_view text) : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }

    void skipSpace() {
        while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t')) rest_.remove_prefix(1);
    }

    bool takeChar(char expected) {
        if (rest_.empty() || rest_.front() != expected) return false;
        rest_.remove_prefix(1);
        return true;
    }

    std::string_view takeToken() {
        std::size_t length = 0;
        while (length < rest_.size() && isTokenChar(rest_[length])) ++length;
        std::string_view token = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return token;
    }

    // Called after the opening quote.
    Result<std::string> takeQuotedRest() {
        std::string value;
        while (!rest_.empty()) {
            char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '"') return value;
            if (c == '\\') {
                if (rest_.empty()) break;
                c = rest_.front();
                rest_.remove_prefix(1);
            }
            if (!isQuotedChar(c)) return fail("control character in quoted string");
            value += c;
        }
        return fail("unterminated quoted string");
    }

private:
    std::string_view rest_;
};

Result<std::string> parseType(Scanner& scanner) {
    std::string_view type = scanner.takeToken();
    if (type.empty()) return fail("missing media type");
    std::string result = lowerAscii(type);
    if (scanner.takeChar('/')) {
        std::string_view subtype = scanner.takeToken();
        if (subtype.empty()) return fail("missing media subtype");
        result += '/';
        result += lowerAscii(subtype);
    }
    return result;
}

Result<std::string> parseValue(Scanner& scanner) {
    if (scanner.takeChar('"')) return scanner.takeQuotedRest();
    std::string_view token = scanner.takeToken();
    if (token.empty()) return fail("missing parameter value");
    return std::string(token);
}

}  // namespace

Result<MediaType> parseMediaType(std::string_view headerValue) {
    Scanner scanner(headerValue);
    scanner.skipSpace();
    auto type = parseType(scanner);
    if (!type) return fail(std::move(type.error()));
    MediaType mediaType{std::move(*type), {}};

    for (;;) {
        scanner.skipSpace();
        if (scanner.atEnd()) break;
        if (!scanner.takeChar(';')) return fail("expected \";\" after media type or parameter");
        scanner.skipSpace();
        if (scanner.atEnd()) break;

        std::string_view name = scanner.takeToken();
        if (name.empty()) return fail("missing parameter name");
        scanner.skipSpace();
        if (!scanner.takeChar('=')) return fail("missing \"=\" after parameter name");
        scanner.skipSpace();
        auto value = parseValue(scanner);
        if (!value) return fail(std::move(value.error()));
        if (!mediaType.params.emplace(lowerAscii(name), std::move(*value)).second)
            return fail("repeated parameter name");
    }
    return mediaType;
}

}  // namespace zorvane::platform
