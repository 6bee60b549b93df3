#include "platform/formats/json_first_object.h"

#include <array>
#include <cstdio>
#include <vector>

#include "platform/formats/ascii.h"
#include "platform/formats/resumable.h"
#include "platform/formats/text.h"

namespace zorvane::platform {
namespace {

constexpr std::size_t kMaxDepth = 10000;

// The body as a stream of bytes that arrives in pieces. A parser that has used up the piece
// it has is suspended at its peek until the next piece is given.
class ByteStream {
public:
    struct Peek {
        ByteStream& stream;
        bool await_ready() const noexcept { return stream.pos_ < stream.piece_.size() || stream.ended_; }
        void await_suspend(std::coroutine_handle<> parser) noexcept { stream.waiting_ = parser; }
        // The next byte without taking it; nullopt at the end of the body.
        std::optional<char> await_resume() const noexcept {
            if (stream.pos_ < stream.piece_.size()) return stream.piece_[stream.pos_];
            return std::nullopt;
        }
    };

    Peek peek() { return {*this}; }
    void advance() { ++pos_; }
    std::size_t offset() const { return offset_ + pos_; }

    // The next piece, an empty one at the end of the body; resumes a parser waiting for it.
    void give(std::string_view piece) {
        offset_ += piece_.size();
        piece_ = piece;
        pos_ = 0;
        ended_ = piece.empty();
        if (waiting_) std::exchange(waiting_, {}).resume();
    }

private:
    std::string_view piece_;
    std::size_t pos_ = 0;
    std::size_t offset_ = 0;  // of piece_[0] in the body
    bool ended_ = false;
    std::coroutine_handle<> waiting_;
};

std::string describe(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return std::string("byte ") + hex;
}

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

using Members = std::optional<std::vector<JsonMember>>;

}  // namespace

// Reads the first JSON value off the stream. Containers nest on an explicit stack, never on
// the call stack, so depth costs one byte of memory a level.
class JsonObjectReader::Parser {
public:
    explicit Parser(WantedKey wanted) : wanted_(std::move(wanted)) {}

    Resumable<Result<Members>> readFirstObject() {
        auto first = co_await peekAfterSpace();
        if (!first) co_return fail("empty body");
        if (*first == 'n') {
            if (auto null = co_await literal("null"); !null) co_return fail(null.error());
            co_return std::nullopt;
        }
        if (*first != '{') {
            auto kind = kindOf(*first);
            if (!kind) co_return syntaxError(*first, "looking for beginning of value");
            co_return fail("json: cannot unmarshal " + *kind + " into an object");
        }
        in_.advance();
        auto members = co_await readMembers();
        if (!members) co_return fail(members.error());
        co_return std::move(*members);
    }

    ByteStream in_;

private:
    Resumable<std::optional<char>> peekAfterSpace() {
        for (;;) {
            auto c = co_await in_.peek();
            if (!c || (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')) co_return c;
            in_.advance();
        }
    }

    // The next non-space byte, taken; the end of the body is an error here.
    Resumable<Result<char>> take(std::string_view context) {
        auto c = co_await peekAfterSpace();
        if (!c) co_return fail("unexpected end of JSON input " + std::string(context));
        takenAt_ = in_.offset();
        in_.advance();
        co_return *c;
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
        if (c == '-' || isAsciiDigit(c)) return "number";
        return std::nullopt;
    }

    Resumable<Result<std::vector<JsonMember>>> readMembers() {
        std::vector<JsonMember> members;
        auto c = co_await take("after object start");
        if (!c) co_return fail(c.error());
        if (*c == '}') co_return members;
        for (;;) {
            if (*c != '"') co_return misplaced(*c, "looking for beginning of object key string");
            auto key = co_await readStringRest(Keep::text);
            if (!key) co_return fail(key.error());
            auto colon = co_await take("after object key");
            if (!colon) co_return fail(colon.error());
            if (*colon != ':') co_return misplaced(*colon, "after object key");

            auto start = co_await peekAfterSpace();
            if (!start) co_return fail("unexpected end of JSON input looking for a value");
            auto kind = kindOf(*start);
            if (!kind) co_return syntaxError(*start, "looking for beginning of value");
            if (wanted_ && wanted_(*key)) {
                JsonMember member{std::move(*key), JsonMember::Kind::other, {}, *kind};
                if (*start == '"') {
                    in_.advance();
                    auto text = co_await readStringRest(Keep::text);
                    if (!text) co_return fail(text.error());
                    member.kind = JsonMember::Kind::string;
                    member.text = std::move(*text);
                } else {
                    if (auto skipped = co_await skipValue(); !skipped) co_return fail(skipped.error());
                    if (*start == 'n') member.kind = JsonMember::Kind::null;
                }
                members.push_back(std::move(member));
            } else if (auto skipped = co_await skipValue(); !skipped) {
                co_return fail(skipped.error());
            }

            auto after = co_await take("after object key:value pair");
            if (!after) co_return fail(after.error());
            if (*after == '}') co_return members;
            if (*after != ',') co_return misplaced(*after, "after object key:value pair");
            c = co_await take("after comma");
            if (!c) co_return fail(c.error());
        }
    }

    Resumable<Status> literal(std::string_view word) {
        for (char expected : word) {
            auto c = co_await in_.peek();
            if (!c) co_return fail("unexpected end of JSON input in literal " + std::string(word));
            if (*c != expected)
                co_return syntaxError(*c, "in literal " + std::string(word) + " (expecting '" + expected + "')");
            in_.advance();
        }
        co_return Status();
    }

    Resumable<Status> digits() {
        bool any = false;
        for (;;) {
            auto c = co_await in_.peek();
            if (!c || *c < '0' || *c > '9') {
                if (any) co_return Status();
                if (!c) co_return fail("unexpected end of JSON input in numeric literal");
                co_return syntaxError(*c, "in numeric literal");
            }
            any = true;
            in_.advance();
        }
    }

    // Takes the next byte when it is one of `accepted`; true when it was.
    Resumable<bool> optional(std::string_view accepted) {
        auto c = co_await in_.peek();
        if (!c || accepted.find(*c) == std::string_view::npos) co_return false;
        in_.advance();
        co_return true;
    }

    Resumable<Status> number() {
        co_await optional("-");
        if (!co_await optional("0"))
            if (auto whole = co_await digits(); !whole) co_return whole;
        if (co_await optional("."))
            if (auto fraction = co_await digits(); !fraction) co_return fraction;
        if (co_await optional("eE")) {
            co_await optional("+-");
            if (auto power = co_await digits(); !power) co_return power;
        }
        co_return Status();
    }

    Resumable<Result<char32_t>> hexQuad() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            auto c = co_await in_.peek();
            if (!c) co_return fail("unexpected end of JSON input in string escape code");
            int digit = hexDigitValue(*c);
            if (digit < 0) co_return syntaxError(*c, "in \\u hexadecimal character escape");
            in_.advance();
            value = value * 16 + static_cast<char32_t>(digit);
        }
        co_return value;
    }

    static void appendCodePoint(std::string& out, char32_t unit) {
        appendUtf8(out, isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacement : unit);
    }

    // One escape after its backslash, appended to `out`.
    Resumable<Status> escape(std::string& out) {
        auto c = co_await in_.peek();
        if (!c) co_return fail("unexpected end of JSON input in string escape code");
        char e = *c;
        in_.advance();
        switch (e) {
            case '"': out += '"'; co_return Status();
            case '\\': out += '\\'; co_return Status();
            case '/': out += '/'; co_return Status();
            case 'b': out += '\b'; co_return Status();
            case 'f': out += '\f'; co_return Status();
            case 'n': out += '\n'; co_return Status();
            case 'r': out += '\r'; co_return Status();
            case 't': out += '\t'; co_return Status();
            case 'u': break;
            default: co_return invalid(e, "in string escape code", in_.offset() - 1);
        }
        auto unit = co_await hexQuad();
        if (!unit) co_return fail(unit.error());
        for (;;) {
            if (!isHighSurrogate(*unit)) {
                appendCodePoint(out, *unit);
                co_return Status();
            }
            // A high surrogate wants "\u" and a low one next; anything else leaves it lone.
            if (!co_await optional("\\")) {
                appendUtf8(out, kReplacement);
                co_return Status();
            }
            if (!co_await optional("u")) {
                appendUtf8(out, kReplacement);
                co_return co_await escape(out);  // a plain escape: this goes no deeper
            }
            auto next = co_await hexQuad();
            if (!next) co_return fail(next.error());
            if (isLowSurrogate(*next)) {
                appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*next - 0xDC00));
                co_return Status();
            }
            appendUtf8(out, kReplacement);
            unit = next;
        }
    }

    enum class Keep { text, nothing };

    // A string after its opening quote, checked; its text unless told to keep nothing. Bytes
    // that are not valid UTF-8 become U+FFFD, one for each byte.
    Resumable<Result<std::string>> readStringRest(Keep keep) {
        std::string raw;
        std::string out;
        for (;;) {
            auto c = co_await in_.peek();
            if (!c) co_return fail("unexpected end of JSON input in string literal");
            char byte = *c;
            if (static_cast<unsigned char>(byte) < 0x20) co_return syntaxError(byte, "in string literal");
            in_.advance();
            if (byte == '"') break;
            if (byte == '\\') {
                out += toValidUtf8(raw);
                raw.clear();
                if (auto escaped = co_await escape(out); !escaped) co_return fail(escaped.error());
                if (keep == Keep::nothing) out.clear();
                continue;
            }
            if (keep == Keep::text) raw += byte;
        }
        out += toValidUtf8(raw);
        co_return out;
    }

    // A value of any kind, checked and dropped.
    Resumable<Status> skipValue() {
        std::vector<char> open;  // the closing bracket each open container waits for
        for (;;) {
            auto start = co_await peekAfterSpace();
            if (!start) co_return fail("unexpected end of JSON input looking for a value");
            char c = *start;
            if (c == '{' || c == '[') {
                if (open.size() + 2 > kMaxDepth)
                    co_return fail("exceeded max depth of " + std::to_string(kMaxDepth) + " at offset " +
                                   std::to_string(in_.offset()));
                in_.advance();
                open.push_back(c == '{' ? '}' : ']');
                auto next = co_await peekAfterSpace();
                if (next && *next == open.back()) {
                    in_.advance();
                    open.pop_back();
                } else {
                    if (c == '{')
                        if (auto key = co_await objectKey(); !key) co_return key;
                    continue;
                }
            } else if (auto scalar = co_await skipScalar(c); !scalar) {
                co_return scalar;
            }
            // After a value: close what ends here, then go on to the next element.
            for (;;) {
                if (open.empty()) co_return Status();
                std::string_view context = open.back() == '}' ? "after object key:value pair" : "after array element";
                auto after = co_await take(context);
                if (!after) co_return fail(after.error());
                if (*after == open.back()) {
                    open.pop_back();
                    continue;
                }
                if (*after != ',') co_return misplaced(*after, context);
                if (open.back() == '}')
                    if (auto key = co_await objectKey(); !key) co_return key;
                break;
            }
        }
    }

    Resumable<Status> skipScalar(char c) {
        switch (c) {
            case '"': {
                in_.advance();
                auto text = co_await readStringRest(Keep::nothing);
                if (!text) co_return fail(text.error());
                co_return Status();
            }
            case 't': co_return co_await literal("true");
            case 'f': co_return co_await literal("false");
            case 'n': co_return co_await literal("null");
            default:
                if (c != '-' && (c < '0' || c > '9')) co_return syntaxError(c, "looking for beginning of value");
                co_return co_await number();
        }
    }

    // A key and its colon.
    Resumable<Status> objectKey() {
        auto first = co_await take("looking for beginning of object key string");
        if (!first) co_return fail(first.error());
        if (*first != '"') co_return misplaced(*first, "looking for beginning of object key string");
        if (auto key = co_await readStringRest(Keep::nothing); !key) co_return fail(key.error());
        auto colon = co_await take("after object key");
        if (!colon) co_return fail(colon.error());
        if (*colon != ':') co_return misplaced(*colon, "after object key");
        co_return Status();
    }

    WantedKey wanted_;
    std::size_t takenAt_ = 0;
};

JsonObjectReader::JsonObjectReader(WantedKey wanted)
    : parser_(std::make_unique<Parser>(std::move(wanted))), reading_(parser_->readFirstObject()) {}

JsonObjectReader::~JsonObjectReader() = default;

bool JsonObjectReader::feed(std::string_view piece) {
    if (reading_.done()) return true;
    parser_->in_.give(piece);
    if (!started_) {
        started_ = true;
        reading_.start();
    }
    return reading_.done();
}

bool JsonObjectReader::decided() const { return reading_.done(); }

Result<std::optional<std::vector<JsonMember>>> JsonObjectReader::result() { return reading_.take(); }

Result<std::optional<std::vector<JsonMember>>> readFirstJsonObject(const ReadBodyPiece& read,
                                                                   const WantedKey& wanted) {
    JsonObjectReader reader(wanted);
    std::array<char, 16 * 1024> buffer;
    while (!reader.decided()) {
        auto got = read(buffer);
        if (!got) return fail(got.error());
        reader.feed(std::string_view(buffer.data(), *got));
    }
    return reader.result();
}

}  // namespace zorvane::platform
