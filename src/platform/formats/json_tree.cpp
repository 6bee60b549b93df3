#include "platform/formats/json_tree.h"

#include <boost/json.hpp>

namespace zorvane::platform {
namespace {

namespace json = boost::json;

// The parser's depth limit bounds this recursion.
JsonDocument convert(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null: return nullptr;
        case json::kind::bool_: return value.get_bool();
        case json::kind::int64:
        case json::kind::uint64:
        case json::kind::double_: return value.to_number<double>();
        case json::kind::string: return std::string(value.get_string());
        case json::kind::array: {
            std::vector<JsonDocument> elements;
            elements.reserve(value.get_array().size());
            for (const auto& element : value.get_array()) elements.push_back(convert(element));
            return elements;
        }
        case json::kind::object: {
            JsonDocument::Members members;
            members.reserve(value.get_object().size());
            for (const auto& [key, member] : value.get_object()) members.emplace_back(std::string(key), convert(member));
            return members;
        }
    }
    return nullptr;
}

}  // namespace

const JsonDocument* JsonDocument::find(std::string_view key) const {
    const Members* all = members();
    if (all == nullptr) return nullptr;
    for (auto it = all->rbegin(); it != all->rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

Result<JsonDocument> parseJsonDocument(std::string_view text) {
    boost::system::error_code ec;
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    json::value value = json::parse(text, ec, {}, options);
    if (ec) return fail(ec.message());
    return convert(value);
}

}  // namespace zorvane::platform
