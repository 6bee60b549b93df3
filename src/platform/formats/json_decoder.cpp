#include "platform/formats/json_decoder.h"

#include <array>
#include <cstdio>
#include <vector>

#include "platform/formats/text.h"

namespace zorvane::platform {
namespace {

constexpr std::size_t kMaxDepth = 10000;

// The body as a stream of bytes, read from the request a chunk at a time and only as far
// as the parser asks.
class ByteStream {
public:
    explicit ByteStream(Request& request) : request_(request) {}

    // The next byte without taking it; nullopt at the end of the body.
    Result<std::optional<char>> peek() {
        if (pos_ == size_) {
            auto got = request_.readBody(buffer_);
            if (!got) return fail(got.error());
            offset_ += size_;
            pos_ = 0;
            size_ = *got;
            if (size_ == 0) return std::nullopt;
        }
        return buffer_[pos_];
    }

    void advance() { ++pos_; }
    std::size_t offset() const { return offset_ + pos_; }

private:
    Request& request_;
    std::array<char, 16 * 1024> buffer_{};
    std::size_t pos_ = 0;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;  // of buffer_[0] in the body
};

std::string describe(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return std::string("byte ") + hex;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one JSON value at a time off the stream. Containers nest on an explicit stack,
// never on the call stack, so depth costs one byte of memory a level.
class Parser {
public:
    explicit Parser(Request& request) : in_(request) {}

    Result<std::optional<std::vector<JsonMember>>> readFirstObject() {
        auto first = peekAfterSpace();
        if (!first) return fail(first.error());
        if (!*first) return fail("empty body");
        if (**first == 'n') {
            if (auto null = literal("null"); !null) return fail(null.error());
            return std::nullopt;
        }
        if (**first != '{') {
            auto kind = kindOf(**first);
            if (!kind) return syntaxError(**first, "looking for beginning of value");
            return fail("json: cannot unmarshal " + *kind + " into an object");
        }
        in_.advance();
        return readMembers();
    }

private:
    using Next = Result<std::optional<char>>;

    Next peekAfterSpace() {
        for (;;) {
            auto c = in_.peek();
            if (!c || !*c) return c;
            if (**c != ' ' && **c != '\t' && **c != '\n' && **c != '\r') return c;
            in_.advance();
        }
    }

    // The next non-space byte, taken; the end of the body is an error here.
    Result<char> take(std::string_view context) {
        auto c = peekAfterSpace();
        if (!c) return fail(c.error());
        if (!*c) return fail("unexpected end of JSON input " + std::string(context));
        takenAt_ = in_.offset();
        in_.advance();
        return **c;
    }

    static std::unexpected<Error> invalid(char c, std::string_view context, std::size_t offset) {
        return fail("invalid character " + describe(c) + " " + std::string(context) + " at offset " +
                    std::to_string(offset));
    }
    // About the byte that is next.
    std::unexpected<Error> syntaxError(char c, std::string_view context) { return invalid(c, context, in_.offset()); }
    // About the byte the last take() returned.
    std::unexpected<Error> misplaced(char c, std::string_view context) { return invalid(c, context, takenAt_); }

    static std::optional<std::string> kindOf(char c) {
        if (c == '"') return "string";
        if (c == '{') return "object";
        if (c == '[') return "array";
        if (c == 't' || c == 'f') return "boolean";
        if (c == 'n') return "null";
        if (c == '-' || (c >= '0' && c <= '9')) return "number";
        return std::nullopt;
    }

    Result<std::vector<JsonMember>> readMembers() {
        std::vector<JsonMember> members;
        auto c = take("after object start");
        if (!c) return fail(c.error());
        if (*c == '}') return members;
        for (;;) {
            if (*c != '"') return misplaced(*c, "looking for beginning of object key string");
            auto key = readStringRest();
            if (!key) return fail(key.error());
            auto colon = take("after object key");
            if (!colon) return fail(colon.error());
            if (*colon != ':') return misplaced(*colon, "after object key");

            auto start = peekAfterSpace();
            if (!start) return fail(start.error());
            if (!*start) return fail("unexpected end of JSON input looking for a value");
            auto kind = kindOf(**start);
            if (!kind) return syntaxError(**start, "looking for beginning of value");
            JsonMember member{std::move(*key), JsonMember::Kind::other, {}, *kind};
            if (**start == '"') {
                in_.advance();
                auto text = readStringRest();
                if (!text) return fail(text.error());
                member.kind = JsonMember::Kind::string;
                member.text = std::move(*text);
            } else {
                if (auto skipped = skipValue(); !skipped) return fail(skipped.error());
                if (**start == 'n') member.kind = JsonMember::Kind::null;
            }
            members.push_back(std::move(member));

            auto after = take("after object key:value pair");
            if (!after) return fail(after.error());
            if (*after == '}') return members;
            if (*after != ',') return misplaced(*after, "after object key:value pair");
            c = take("after comma");
            if (!c) return fail(c.error());
        }
    }

    Status literal(std::string_view word) {
        for (char expected : word) {
            auto c = in_.peek();
            if (!c) return fail(c.error());
            if (!*c) return fail("unexpected end of JSON input in literal " + std::string(word));
            if (**c != expected)
                return syntaxError(**c, "in literal " + std::string(word) + " (expecting '" + expected + "')");
            in_.advance();
        }
        return {};
    }

    Result<bool> digits(bool required) {
        bool any = false;
        for (;;) {
            auto c = in_.peek();
            if (!c) return fail(c.error());
            if (!*c || **c < '0' || **c > '9') break;
            any = true;
            in_.advance();
        }
        if (required && !any) {
            auto c = in_.peek();
            if (!c) return fail(c.error());
            if (!*c) return fail("unexpected end of JSON input in numeric literal");
            return syntaxError(**c, "in numeric literal");
        }
        return any;
    }

    // Takes `c` when it is next; true when it was.
    Result<bool> optional(std::string_view accepted) {
        auto c = in_.peek();
        if (!c) return fail(c.error());
        if (!*c || accepted.find(**c) == std::string_view::npos) return false;
        in_.advance();
        return true;
    }

    Status number() {
        if (auto minus = optional("-"); !minus) return fail(minus.error());
        auto zero = optional("0");
        if (!zero) return fail(zero.error());
        if (!*zero)
            if (auto whole = digits(true); !whole) return fail(whole.error());
        auto point = optional(".");
        if (!point) return fail(point.error());
        if (*point)
            if (auto fraction = digits(true); !fraction) return fail(fraction.error());
        auto exponent = optional("eE");
        if (!exponent) return fail(exponent.error());
        if (*exponent) {
            if (auto sign = optional("+-"); !sign) return fail(sign.error());
            if (auto power = digits(true); !power) return fail(power.error());
        }
        return {};
    }

    Result<char32_t> hexQuad() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            auto c = in_.peek();
            if (!c) return fail(c.error());
            if (!*c) return fail("unexpected end of JSON input in string escape code");
            int digit = hexValue(**c);
            if (digit < 0) return syntaxError(**c, "in \\u hexadecimal character escape");
            in_.advance();
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    void appendCodePoint(std::string& out, char32_t unit) {
        appendUtf8(out, isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacement : unit);
    }

    // One escape after its backslash, appended to `out`.
    Status escape(std::string& out) {
        auto c = in_.peek();
        if (!c) return fail(c.error());
        if (!*c) return fail("unexpected end of JSON input in string escape code");
        char e = **c;
        in_.advance();
        switch (e) {
            case '"': out += '"'; return {};
            case '\\': out += '\\'; return {};
            case '/': out += '/'; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': break;
            default: return invalid(e, "in string escape code", in_.offset() - 1);
        }
        auto unit = hexQuad();
        if (!unit) return fail(unit.error());
        for (;;) {
            if (!isHighSurrogate(*unit)) {
                appendCodePoint(out, *unit);
                return {};
            }
            // A high surrogate wants "\u" and a low one next; anything else leaves it lone.
            auto backslash = optional("\\");
            if (!backslash) return fail(backslash.error());
            if (!*backslash) {
                appendUtf8(out, kReplacement);
                return {};
            }
            auto u = optional("u");
            if (!u) return fail(u.error());
            if (!*u) {
                appendUtf8(out, kReplacement);
                return escape(out);  // a plain escape: this goes no deeper
            }
            auto next = hexQuad();
            if (!next) return fail(next.error());
            if (isLowSurrogate(*next)) {
                appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*next - 0xDC00));
                return {};
            }
            appendUtf8(out, kReplacement);
            unit = next;
        }
    }

    // A string after its opening quote. Bytes that are not valid UTF-8 become U+FFFD, one
    // for each byte.
    Result<std::string> readStringRest() {
        std::string raw;
        std::string out;
        for (;;) {
            auto c = in_.peek();
            if (!c) return fail(c.error());
            if (!*c) return fail("unexpected end of JSON input in string literal");
            char byte = **c;
            if (static_cast<unsigned char>(byte) < 0x20) return syntaxError(byte, "in string literal");
            in_.advance();
            if (byte == '"') break;
            if (byte == '\\') {
                out += toValidUtf8(raw);
                raw.clear();
                if (auto escaped = escape(out); !escaped) return fail(escaped.error());
                continue;
            }
            raw += byte;
        }
        out += toValidUtf8(raw);
        return out;
    }

    // A value of any kind, checked and dropped.
    Status skipValue() {
        std::vector<char> open;  // the closing bracket each open container waits for
        for (;;) {
            auto start = peekAfterSpace();
            if (!start) return fail(start.error());
            if (!*start) return fail("unexpected end of JSON input looking for a value");
            char c = **start;
            if (c == '{' || c == '[') {
                if (open.size() + 2 > kMaxDepth)
                    return fail("exceeded max depth of " + std::to_string(kMaxDepth) + " at offset " +
                                std::to_string(in_.offset()));
                in_.advance();
                open.push_back(c == '{' ? '}' : ']');
                auto next = peekAfterSpace();
                if (!next) return fail(next.error());
                if (*next && **next == open.back()) {
                    in_.advance();
                    open.pop_back();
                } else {
                    if (c == '{')
                        if (auto key = objectKey(); !key) return fail(key.error());
                    continue;
                }
            } else if (auto scalar = skipScalar(c); !scalar) {
                return fail(scalar.error());
            }
            // After a value: close what ends here, then go on to the next element.
            for (;;) {
                if (open.empty()) return {};
                std::string_view context = open.back() == '}' ? "after object key:value pair" : "after array element";
                auto after = take(context);
                if (!after) return fail(after.error());
                if (*after == open.back()) {
                    open.pop_back();
                    continue;
                }
                if (*after != ',') return misplaced(*after, context);
                if (open.back() == '}')
                    if (auto key = objectKey(); !key) return fail(key.error());
                break;
            }
        }
    }

    Status skipScalar(char c) {
        switch (c) {
            case '"': {
                in_.advance();
                auto text = readStringRest();
                if (!text) return fail(text.error());
                return {};
            }
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default:
                if (c != '-' && (c < '0' || c > '9')) return syntaxError(c, "looking for beginning of value");
                return number();
        }
    }

    // A key and its colon.
    Status objectKey() {
        auto first = take("looking for beginning of object key string");
        if (!first) return fail(first.error());
        if (*first != '"') return misplaced(*first, "looking for beginning of object key string");
        if (auto key = readStringRest(); !key) return fail(key.error());
        auto colon = take("after object key");
        if (!colon) return fail(colon.error());
        if (*colon != ':') return misplaced(*colon, "after object key");
        return {};
    }

    ByteStream in_;
    std::size_t takenAt_ = 0;
};
}  // namespace

Result<std::optional<std::vector<JsonMember>>> readFirstJsonObject(Request& request) {
    return Parser(request).readFirstObject();
}

}  // namespace zorvane::platform
