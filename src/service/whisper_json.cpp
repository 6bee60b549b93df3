#include "service/whisper_json.h"

#include <optional>

#include "platform/formats/json_tree.h"
#include "platform/formats/text.h"

namespace zorvane {
namespace {

using platform::ErrorKind;
using platform::JsonDocument;

// The program's vocabulary ends in special tokens, from end-of-text on, which it names "[_...]".
constexpr double firstSpecialToken = 50256;

// A member path such as {"offsets", "from"}, or null when a step is missing.
const JsonDocument* at(const JsonDocument& root, std::initializer_list<std::string_view> keys) {
    const JsonDocument* node = &root;
    for (auto key : keys)
        if (node = node->find(key); node == nullptr) return nullptr;
    return node;
}

std::optional<double> number(const JsonDocument& root, std::initializer_list<std::string_view> keys) {
    const JsonDocument* node = at(root, keys);
    if (!node || !node->number()) return std::nullopt;
    return *node->number();
}

// "whisper JSON: <what>", a document that cannot be read.
std::unexpected<platform::Error> malformed(std::string_view what) {
    return platform::fail(ErrorKind::badOutput, "whisper JSON: " + std::string(what));
}

bool isSpecial(double id, std::string_view text) {
    return id >= firstSpecialToken && text.starts_with("[_") && text.ends_with("]");
}

platform::Result<std::vector<TranscriptToken>> textTokens(const JsonDocument& segment) {
    std::vector<TranscriptToken> tokens;
    const JsonDocument* list = segment.find("tokens");
    if (!list || !list->elements()) return tokens;
    for (const JsonDocument& entry : *list->elements()) {
        auto id = number(entry, {"id"});
        auto from = number(entry, {"offsets", "from"});
        auto to = number(entry, {"offsets", "to"});
        const JsonDocument* text = entry.find("text");
        if (!id || !from || !to || !text || !text->text()) return malformed("a malformed token");
        if (isSpecial(*id, *text->text())) continue;
        tokens.push_back({static_cast<std::int64_t>(*id), *text->text(), number(entry, {"p"}).value_or(0), *from / 1000,
                          *to / 1000});
    }
    return tokens;
}

}  // namespace

platform::Result<WhisperResult> parseWhisperJson(std::string_view document) {
    auto root = platform::parseJsonDocument(document);
    if (!root)
        return platform::fail(
            platform::Error::wrap("whisper JSON", std::move(root.error())).withKind(ErrorKind::badOutput));
    const JsonDocument* transcription = root->find("transcription");
    if (!transcription || !transcription->elements()) return malformed("no transcription list");

    WhisperResult result;
    if (const auto* language = at(*root, {"result", "language"}); language && language->text())
        result.language = *language->text();
    std::string joined;
    for (const JsonDocument& entry : *transcription->elements()) {
        auto from = number(entry, {"offsets", "from"});
        auto to = number(entry, {"offsets", "to"});
        const auto* text = entry.find("text");
        if (!from || !to || !text || !text->text())
            return malformed("a segment without offsets or text");
        auto tokens = textTokens(entry);
        if (!tokens) return platform::fail(std::move(tokens.error()));
        auto id = static_cast<std::int64_t>(result.segments.size());
        // Offsets are milliseconds.
        result.segments.push_back({id, *from / 1000, *to / 1000, *text->text(), std::move(*tokens)});
        joined += *text->text();
    }
    result.text = platform::trimSpace(joined);
    return result;
}

}  // namespace zorvane
