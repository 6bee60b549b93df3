// The /v1/ request body parser: with a filter of wanted keys it must fail exactly where the
// parser without one fails, and keep exactly the wanted top-level members, in body order.
#include <string>

#include "fuzz_check.h"
#include "json_shape.h"
#include "platform/formats/json_tree.h"

namespace {

using zorvane::platform::JsonDocument;

bool wanted(std::string_view key) { return key == "input" || key == "voice"; }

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
