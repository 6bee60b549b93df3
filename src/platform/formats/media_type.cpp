#include "platform/formats/media_type.h"

#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/formats/ascii.h"
#include "platform/formats/percent_decode.h"

namespace zorvane::platform {
namespace {

constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";

bool isTokenChar(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
    return kSpecials.find(c) == std::string_view::npos;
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

    // Called after the opening quote. Any byte but CR and LF may stand inside. A backslash
    // escapes only a special; before anything else it is itself (old browsers send Windows
    // paths such as C:\dir\a.wav unescaped).
    Result<std::string> takeQuotedRest() {
        std::string value;
        while (!rest_.empty()) {
            char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '"') return value;
            if (c == '\r' || c == '\n') return fail("line break in quoted string");
            if (c == '\\' && !rest_.empty() && kSpecials.find(rest_.front()) != std::string_view::npos) {
                c = rest_.front();
                rest_.remove_prefix(1);
            }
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

// RFC 2231: `name*=charset'language'%XX...` carries an encoded value, and `name*0`,
// `name*1*`, ... split a value into numbered pieces.
struct ExtendedName {
    std::string base;
    std::optional<unsigned> piece;  // none for `name*`
    bool encoded;                   // the name ends in "*"
};

std::optional<ExtendedName> splitExtendedName(std::string_view name) {
    std::size_t star = name.find('*');
    if (star == std::string_view::npos || star == 0) return std::nullopt;
    ExtendedName split{std::string(name.substr(0, star)), std::nullopt, name.ends_with('*')};
    std::string_view number = name.substr(star + 1, name.size() - star - 1 - (split.encoded ? 1 : 0));
    if (number.empty()) {
        if (name.size() != star + 1) return std::nullopt;  // "name**"
        return split;
    }
    if (number.size() > 1 && number.front() == '0') return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    split.piece = value;
    return split;
}

// The charset and language before the encoded text; only UTF-8 and US-ASCII are known.
std::optional<std::string_view> stripCharset(std::string_view value) {
    std::size_t first = value.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = value.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view charset = value.substr(0, first);
    if (!equalsIgnoringAsciiCase(charset, "utf-8") && !equalsIgnoringAsciiCase(charset, "us-ascii"))
        return std::nullopt;
    return value.substr(second + 1);
}

struct Piece {
    std::string value;
    bool encoded;
};

// The pieces of one parameter joined in number order, from 0 up to the first gap; only
// the first carries the charset. Absent when a charset is unknown or an escape is bad.
std::optional<std::string> joinPieces(const std::map<unsigned, Piece>& pieces) {
    if (!pieces.contains(0)) return std::nullopt;
    std::string joined;
    for (unsigned number = 0;; ++number) {
        auto piece = pieces.find(number);
        if (piece == pieces.end()) break;
        if (!piece->second.encoded) {
            joined += piece->second.value;
            continue;
        }
        std::string_view text = piece->second.value;
        if (number == 0) {
            auto stripped = stripCharset(text);
            if (!stripped) return std::nullopt;
            text = *stripped;
        }
        auto decoded = percentDecode(text);
        if (!decoded) return std::nullopt;
        joined += *decoded;
    }
    return joined;
}

std::optional<std::string> decodeSingle(std::string_view value) {
    auto stripped = stripCharset(value);
    if (!stripped) return std::nullopt;
    return percentDecode(*stripped);
}

// Plain parameters stay as they are; an extended value that decodes takes the place of
// the plain one of the same name.
std::map<std::string, std::string> resolveExtended(std::vector<std::pair<std::string, std::string>> raw) {
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> singles;
    std::map<std::string, std::map<unsigned, Piece>> pieces;
    for (auto& [name, value] : raw) {
        auto extended = splitExtendedName(name);
        if (!extended)
            params[name] = std::move(value);
        else if (!extended->piece)
            singles[extended->base] = std::move(value);
        else
            pieces[extended->base][*extended->piece] = Piece{std::move(value), extended->encoded};
    }
    for (const auto& [base, numbered] : pieces)
        if (auto joined = joinPieces(numbered)) params[base] = std::move(*joined);
    for (const auto& [base, value] : singles)
        if (auto decoded = decodeSingle(value)) params[base] = std::move(*decoded);
    return params;
}

// Two names for the same slot count as a repeat: `a*0` and `a*0*` are both piece 0.
std::string slotOf(const std::string& name) {
    auto extended = splitExtendedName(name);
    if (!extended || !extended->piece) return name;
    return extended->base + "*" + std::to_string(*extended->piece);
}

}  // namespace

Result<MediaType> parseMediaType(std::string_view headerValue) {
    Scanner scanner(headerValue);
    scanner.skipSpace();
    auto type = parseType(scanner);
    if (!type) return fail(std::move(type.error()));

    std::vector<std::pair<std::string, std::string>> raw;
    std::set<std::string> slots;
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
        std::string lowered = lowerAscii(name);
        std::string slot = slotOf(lowered);
        if (!slots.insert(std::move(slot)).second) return fail("repeated parameter name");
        raw.emplace_back(std::move(lowered), std::move(*value));
    }
    return MediaType{std::move(*type), resolveExtended(std::move(raw))};
}

}  // namespace zorvane::platform
