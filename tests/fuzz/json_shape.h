#pragma once

#include <charconv>
#include <string>

#include "platform/formats/json_tree.h"

// A text that two equal documents share (true and false are not told apart).
inline std::string shapeOf(const zorvane::platform::JsonDocument& value) {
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
        for (const auto& [key, member] : *members)
            shape += std::to_string(key.size()) + ":" + key + "=" + shapeOf(member) + ",";
        return shape + "}";
    }
    return "b";
}
