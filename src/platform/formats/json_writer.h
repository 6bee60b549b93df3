#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorvane::platform {

// A JSON value as replies carry it: null, text, boolean, integer, number, list, or an object
// with text keys.
// An object made by objectSortedByKey writes its members in byte order of their keys, one made
// by objectInAddedOrder in the order they were added.
class Json {
public:
    using Members = std::vector<std::pair<std::string, Json>>;

    Json(std::nullptr_t) : value_(nullptr) {}
    Json(std::string text) : value_(std::move(text)) {}
    Json(std::string_view text) : value_(std::string(text)) {}
    Json(const char* text) : value_(std::string(text)) {}
    Json(bool flag) : value_(flag) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    Json(Integer number) : value_(static_cast<std::int64_t>(number)) {}
    // Written in the shortest form that reads back as the same double.
    Json(double number) : value_(number) {}
    Json(std::vector<Json> elements) : value_(std::move(elements)) {}

    static Json objectSortedByKey() { return Json(SortedByKey{}); }
    static Json objectInAddedOrder() { return Json(InAddedOrder{}); }

    // Adds a member to an object, replacing one of the same key.
    Json& set(std::string key, Json value);
    // The member's value, or null when there is none.
    const Json* find(std::string_view key) const;
    // The text of a string value; empty for any other kind.
    std::string_view text() const {
        const auto* value = std::get_if<std::string>(&value_);
        return value ? std::string_view(*value) : std::string_view();
    }

    // The encoding: no white space, no closing line feed.
    std::string encode() const;
    void encodeTo(std::string& out) const;

private:
    struct SortedByKey {
        Members members;
    };
    struct InAddedOrder {
        Members members;
    };
    explicit Json(SortedByKey object) : value_(std::move(object)) {}
    explicit Json(InAddedOrder object) : value_(std::move(object)) {}
    Members* members();
    const Members* members() const;

    std::variant<std::nullptr_t, std::string, bool, std::int64_t, double, std::vector<Json>, SortedByKey, InAddedOrder> value_;
};

// Appends `text` as a JSON string: raw UTF-8, with <, >, &, U+2028, U+2029 and control
// bytes escaped, and each byte that is not valid UTF-8 written as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace zorvane::platform
