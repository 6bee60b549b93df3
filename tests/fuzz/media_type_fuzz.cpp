// Media-type and disposition header values: `type; name=value; name="quoted value"`.
#include <string>

#include "fuzz_check.h"
#include "platform/formats/media_type.h"

namespace {

using namespace zorvane::platform;

// What may stand in a quoted value: anything but control characters, tab aside.
bool isQuotable(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
    return true;
}

std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string written(const MediaType& mediaType) {
    std::string out = mediaType.type;
    for (const auto& [name, value] : mediaType.params) out += "; " + name + "=" + quoted(value);
    return out;
}

bool isLowerAscii(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = inputText(data, size);

    if (auto parsed = parseMediaType(input)) {
        require(!parsed->type.empty() && isLowerAscii(parsed->type), "the type is lower-cased");
        for (const auto& [name, value] : parsed->params)
            require(!name.empty() && isLowerAscii(name), "parameter names are lower-cased");
        auto again = parseMediaType(written(*parsed));
        require(again.has_value(), "a parsed value written out again parses");
        require(again->type == parsed->type && again->params == parsed->params,
                "a parsed value written out again parses to the same");
    }

    // The input as one parameter value, the way a disposition carries a file name.
    if (isQuotable(input)) {
        auto disposition = parseMediaType("form-data; name=\"audio\"; filename=" + quoted(input));
        require(disposition.has_value(), "a quoted value parses");
        require(disposition->params.at("filename") == input, "a quoted value parses back to itself");
        require(disposition->params.at("name") == "audio", "the parameter before it is kept");
    }
    return 0;
}
