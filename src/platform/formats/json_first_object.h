#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/formats/resumable.h"
#include "platform/formats/wanted_key.h"

namespace zorvane::platform {

struct JsonMember {
    enum class Kind { string, null, other };
    std::string key;
    Kind kind;
    std::string text;      // the value when it is a string
    std::string typeName;  // "number", "boolean", "array", "object" when it is none of the above
};

// The first JSON value of a body that arrives in pieces, read only as far as that value goes,
// with the rules of readFirstJsonObject below. Pieces are fed until it has decided; the
// outcome depends only on the bytes, never on where one piece ends and the next begins.
// Without `wanted`, no member is kept: it only finds where the value ends.
class JsonObjectReader {
public:
    explicit JsonObjectReader(WantedKey wanted = {});
    ~JsonObjectReader();
    JsonObjectReader(const JsonObjectReader&) = delete;
    JsonObjectReader& operator=(const JsonObjectReader&) = delete;

    // Reads the next piece, an empty one at the end of the body; true once decided, and
    // from then on nothing more is read. Each piece is used up before the next is asked for.
    bool feed(std::string_view piece);
    bool decided() const;
    // Once decided: the members, nullopt for null, or the failure.
    Result<std::optional<std::vector<JsonMember>>> result();

private:
    class Parser;
    std::unique_ptr<Parser> parser_;
    Resumable<Result<std::optional<std::vector<JsonMember>>>> reading_;
    bool started_ = false;
};

// Fills at most into.size() bytes of a body and returns how many; 0 once the body has ended.
using ReadBodyPiece = std::function<Result<std::size_t>(std::span<char> into)>;

// Reads a body through `read` only as far as its first JSON value and returns the members of
// that value whose keys are `wanted`, in body order with repeated keys kept, when it is an
// object; nullopt when it is null. Other members are checked and dropped: whatever they hold,
// they cost no memory beyond one byte a level of nesting. Anything after the value is left unread. Strings come out as valid UTF-8: a lone
// surrogate escape or a stray byte becomes U+FFFD. Members may nest 10,000 levels deep.
// Fails, saying what and at which offset, on an empty body, bad JSON, or another kind of value.
Result<std::optional<std::vector<JsonMember>>> readFirstJsonObject(const ReadBodyPiece& read,
                                                                   const WantedKey& wanted);

}  // namespace zorvane::platform
