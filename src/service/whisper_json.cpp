#include "service/whisper_json.h"

#include "platform/formats/json_document.h"
#include "platform/formats/text.h"

namespace zorvane {
namespace {

using platform::JsonDocument;

// A member path such as {"offsets", "from"}, or null when a step is missing.
const JsonDocument* at(const JsonDocument& root, std::initializer_list<std::string_view> keys) {
    const JsonDocument* node = &root;
    for (auto key : keys)
        if (node = node->find(key); node == nullptr) return nullptr;
    return node;
}

}  // namespace

platform::Result<WhisperResult> parseWhisperJson(std::string_view document) {
    auto root = platform::parseJsonDocument(document);
    if (!root) return platform::fail(platform::Error::wrap("whisper JSON", std::move(root.error())));
    const JsonDocument* transcription = root->find("transcription");
    if (!transcription || !transcription->elements()) return platform::fail("whisper JSON: no transcription list");

    WhisperResult result;
    if (const auto* language = at(*root, {"result", "language"}); language && language->text())
        result.language = *language->text();
    std::string joined;
    for (const JsonDocument& entry : *transcription->elements()) {
        const auto* from = at(entry, {"offsets", "from"});
        const auto* to = at(entry, {"offsets", "to"});
        const auto* text = entry.find("text");
        if (!from || !from->number() || !to || !to->number() || !text || !text->text())
            return platform::fail("whisper JSON: a segment without offsets or text");
        auto id = static_cast<std::int64_t>(result.segments.size());
        // Offsets are milliseconds.
        result.segments.push_back({id, *from->number() / 1000, *to->number() / 1000, *text->text()});
        joined += *text->text();
    }
    result.text = platform::trimSpace(joined);
    return result;
}

}  // namespace zorvane
