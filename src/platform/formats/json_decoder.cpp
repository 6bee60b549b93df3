#include "platform/formats/json_decoder.h"

#include <boost/json.hpp>

namespace zorvane::platform {
namespace {

namespace json = boost::json;

std::string typeNameOf(const json::value& value) {
    switch (value.kind()) {
        case json::kind::bool_: return "boolean";
        case json::kind::int64:
        case json::kind::uint64:
        case json::kind::double_: return "number";
        case json::kind::string: return "string";
        case json::kind::array: return "array";
        case json::kind::object: return "object";
        case json::kind::null: return "null";
    }
    return "value";
}

}  // namespace

Result<std::optional<std::vector<JsonMember>>> readFirstJsonObject(Request& request) {
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    json::stream_parser parser({}, options);
    char chunk[16 * 1024];
    boost::system::error_code ec;
    while (!parser.done()) {
        auto got = request.readBody(chunk);
        if (!got) return fail(got.error());
        if (*got == 0) {
            parser.finish(ec);
            if (ec) return fail(ec.message());
            break;
        }
        parser.write_some(chunk, *got, ec);
        if (ec) return fail(ec.message());
    }
    json::value value = parser.release();

    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) return fail("json: cannot unmarshal " + typeNameOf(value) + " into an object");

    std::vector<JsonMember> members;
    for (const auto& [key, member] : value.as_object()) {
        JsonMember decoded{std::string(key), JsonMember::Kind::other, {}, typeNameOf(member)};
        if (member.is_string()) {
            decoded.kind = JsonMember::Kind::string;
            decoded.text = std::string(member.as_string());
        } else if (member.is_null()) {
            decoded.kind = JsonMember::Kind::null;
        }
        members.push_back(std::move(decoded));
    }
    return members;
}

}  // namespace zorvane::platform
