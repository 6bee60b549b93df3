// The /v1/ request body parser: with a filter of wanted keys it must fail exactly where the
// parser without one fails, and keep exactly the wanted top-level members, in body order.
#include <charconv>
#include <string>

#include "fuzz_check.h"
#include "platform/formats/json_tree.h"

namespace {

using zorvane::platform::JsonDocument;

bool wanted(std::string_view key) { return key == "input" || key == "voice"; }

// A text that two equal documents share (true and false are not told apart).
std::string shapeOf(const JsonDocument& value) {
    if (value.isNull()) return "n";
    if (const auto* text = value.text()) return "s" + std::to_string(text->size()) + ":" + *text;
    if (const auto* number = value.number()) {
        char digits[32];
        auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
        return "d" + std::string(digits, end);
    }
    if (const auto* elements = value.elements()) {
        std::string shape = "[";
        for (const auto& element : *elements) shape += shapeOf(element) + ",";
        return shape + "]";
    }
    if (const auto* members = value.members()) {
        std::string shape = "{";
        for (const auto& [key, member] : *members) shape += std::to_string(key.size()) + ":" + key + "=" + shapeOf(member) + ",";
        return shape + "}";
    }
    return "b";
}

// The whole document with its unwanted top-level members left out.
std::string wantedShapeOf(const JsonDocument& whole) {
    const auto* members = whole.members();
    if (!members) return shapeOf(whole);
    JsonDocument::Members kept;
    for (const auto& member : *members)
        if (wanted(member.first)) kept.push_back(member);
    return shapeOf(JsonDocument(std::move(kept)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = inputText(data, size);
    auto whole = zorvane::platform::parseJsonDocument(body);
    auto filtered = zorvane::platform::parseJsonDocument(body, wanted);
    require(whole.has_value() == filtered.has_value(), "the filter fails a body exactly when the parser does");
    if (!whole) {
        require(whole.error().message() == filtered.error().message(), "a failure says the same with the filter");
        return 0;
    }
    require(shapeOf(*filtered) == wantedShapeOf(*whole), "the filter keeps the wanted members and nothing else");
    return 0;
}
