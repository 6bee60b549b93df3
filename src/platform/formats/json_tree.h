#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/formats/wanted_key.h"

namespace zorvane::platform {

// A parsed JSON value to read from: documents other programs write and request bodies.
class JsonDocument {
public:
    using Members = std::vector<std::pair<std::string, JsonDocument>>;

    JsonDocument() = default;
    JsonDocument(std::nullptr_t) {}
    JsonDocument(bool flag) : value_(flag) {}
    JsonDocument(double number) : value_(number) {}
    JsonDocument(std::string text) : value_(std::move(text)) {}
    JsonDocument(std::vector<JsonDocument> elements) : value_(std::move(elements)) {}
    JsonDocument(Members members) : value_(std::move(members)) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
    const bool* flag() const { return std::get_if<bool>(&value_); }
    const std::string* text() const { return std::get_if<std::string>(&value_); }
    const double* number() const { return std::get_if<double>(&value_); }
    const std::vector<JsonDocument>* elements() const { return std::get_if<std::vector<JsonDocument>>(&value_); }
    const Members* members() const { return std::get_if<Members>(&value_); }
    // The last member of that key when this is an object, else null.
    const JsonDocument* find(std::string_view key) const;

private:
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<JsonDocument>, Members> value_;
};

// The one JSON value `text` holds; white space around it is allowed, anything else fails.
// Nesting deeper than the parser's limit fails too. When `wanted` is given and the value is an
// object, only its members of wanted keys are kept; the others are checked and dropped, so
// they cost nothing whatever they hold.
Result<JsonDocument> parseJsonDocument(std::string_view text, const WantedKey& wanted = {});

}  // namespace zorvane::platform
