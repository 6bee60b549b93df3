#include "platform/formats/json_writer.h"

#include <algorithm>
#include <cmath>

#include "platform/formats/decimal.h"
#include "platform/formats/text.h"

namespace zorvane::platform {
namespace {

void appendUnicodeEscape(std::string& out, unsigned value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// JSON has no infinities or NaN; they are written as null.
void appendShortestDouble(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    out += shortestDecimal(number);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        char c = text[at];
        switch (c) {
            case '"': out += "\\\""; ++at; continue;
            case '\\': out += "\\\\"; ++at; continue;
            case '\b': out += "\\b"; ++at; continue;
            case '\f': out += "\\f"; ++at; continue;
            case '\n': out += "\\n"; ++at; continue;
            case '\r': out += "\\r"; ++at; continue;
            case '\t': out += "\\t"; ++at; continue;
            case '<': case '>': case '&': appendUnicodeEscape(out, static_cast<unsigned char>(c)); ++at; continue;
            default: break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            appendUnicodeEscape(out, static_cast<unsigned char>(c));
            ++at;
        } else if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
            ++at;
        } else if (auto decoded = decodeFront(text.substr(at)); !decoded) {
            appendUnicodeEscape(out, 0xFFFD);
            ++at;
        } else {
            if (decoded->value == 0x2028 || decoded->value == 0x2029) appendUnicodeEscape(out, decoded->value);
            else out.append(text.substr(at, decoded->length));
            at += decoded->length;
        }
    }
    out += '"';
}

Json::Members* Json::members() {
    if (auto* object = std::get_if<SortedByKey>(&value_)) return &object->members;
    if (auto* record = std::get_if<InAddedOrder>(&value_)) return &record->members;
    return nullptr;
}

const Json::Members* Json::members() const { return const_cast<Json*>(this)->members(); }

Json& Json::set(std::string key, Json value) {
    Members* all = members();
    if (all == nullptr) return *this;
    auto existing = std::ranges::find(*all, key, &Members::value_type::first);
    if (existing != all->end()) existing->second = std::move(value);
    else all->emplace_back(std::move(key), std::move(value));
    return *this;
}

const Json* Json::find(std::string_view key) const {
    const Members* all = members();
    if (all == nullptr) return nullptr;
    auto found = std::ranges::find(*all, key, &Members::value_type::first);
    return found == all->end() ? nullptr : &found->second;
}

std::string Json::encode() const {
    std::string out;
    encodeTo(out);
    return out;
}

void Json::encodeTo(std::string& out) const {
    auto encodeMembers = [&out](const auto& members) {
        out += '{';
        bool first = true;
        for (const auto* member : members) {
            if (!first) out += ',';
            first = false;
            appendJsonString(out, member->first);
            out += ':';
            member->second.encodeTo(out);
        }
        out += '}';
    };
    auto inOrder = [](const Members& members) {
        std::vector<const Members::value_type*> ordered;
        ordered.reserve(members.size());
        for (const auto& member : members) ordered.push_back(&member);
        return ordered;
    };

    if (std::holds_alternative<std::nullptr_t>(value_)) {
        out += "null";
    } else if (const auto* text = std::get_if<std::string>(&value_)) {
        appendJsonString(out, *text);
    } else if (const auto* flag = std::get_if<bool>(&value_)) {
        out += *flag ? "true" : "false";
    } else if (const auto* number = std::get_if<std::int64_t>(&value_)) {
        out += std::to_string(*number);
    } else if (const auto* real = std::get_if<double>(&value_)) {
        appendShortestDouble(out, *real);
    } else if (const auto* elements = std::get_if<std::vector<Json>>(&value_)) {
        out += '[';
        for (std::size_t i = 0; i < elements->size(); ++i) {
            if (i > 0) out += ',';
            (*elements)[i].encodeTo(out);
        }
        out += ']';
    } else if (const auto* record = std::get_if<InAddedOrder>(&value_)) {
        encodeMembers(inOrder(record->members));
    } else {
        auto sorted = inOrder(std::get<SortedByKey>(value_).members);
        std::ranges::sort(sorted, {}, [](const auto* member) -> const std::string& { return member->first; });
        encodeMembers(sorted);
    }
}

}  // namespace zorvane::platform
