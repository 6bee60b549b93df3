#include "service/transcript_words.h"

#include <algorithm>
#include <string_view>

#include "platform/formats/text.h"

namespace zorvane {
namespace {

bool within(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Written without spaces between words.
bool standsAlone(char32_t c) {
    return within(c, 0x3040, 0x30FF)       // Hiragana, Katakana
           || within(c, 0x3400, 0x4DBF)    // CJK Extension A
           || within(c, 0x4E00, 0x9FFF)    // CJK Unified Ideographs
           || within(c, 0xF900, 0xFAFF)    // CJK Compatibility Ideographs
           || within(c, 0x20000, 0x3FFFF);  // the supplementary ideographic planes
}

bool isCjkPunctuation(char32_t c) { return within(c, 0x3000, 0x303F) || within(c, 0xFF00, 0xFFEF); }

// Whether `bytes` is the beginning of a UTF-8 character that more bytes would complete.
bool mayBeUnfinished(std::string_view bytes) {
    auto lead = static_cast<unsigned char>(bytes.front());
    std::size_t length = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (bytes.size() >= length) return false;
    return std::ranges::all_of(bytes.substr(1), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

bool isSpace(std::string_view character) { return platform::trimSpace(character).empty(); }

// Collects characters into words as the tokens' bytes complete them.
class WordCollector {
public:
    explicit WordCollector(std::vector<TranscriptWord>& words) : words_(words) {}

    void add(const TranscriptToken& token) {
        if (pending_.empty()) pendingStart_ = token.start;
        pending_ += token.text;
        while (!pending_.empty()) {
            auto decoded = platform::decodeFront(pending_);
            if (!decoded) {
                if (mayBeUnfinished(pending_)) return;  // the next token may complete it
                pending_.erase(0, 1);                   // not UTF-8
                continue;
            }
            place(decoded->value, std::string_view(pending_.data(), decoded->length), pendingStart_, token.end);
            pending_.erase(0, decoded->length);
            pendingStart_ = token.start;
        }
    }

    // A segment's end ends its last word.
    void endWord() {
        open_ = false;
        pending_.clear();
    }

private:
    void place(char32_t c, std::string_view character, double start, double end) {
        if (isSpace(character)) {
            open_ = false;
            return;
        }
        if (isCjkPunctuation(c) && !words_.empty()) {
            words_.back().word += character;
            words_.back().end = end;
            return;
        }
        if (standsAlone(c)) {
            words_.push_back({std::string(character), start, end});
            open_ = false;
            return;
        }
        if (!open_) {
            words_.push_back({std::string(), start, end});
            open_ = true;
        }
        words_.back().word += character;
        words_.back().end = end;
    }

    std::vector<TranscriptWord>& words_;
    std::string pending_;
    double pendingStart_ = 0;  // where the first byte of pending_ came from
    bool open_ = false;
};

}  // namespace

std::vector<TranscriptWord> transcriptWords(const std::vector<TranscriptSegment>& segments) {
    std::vector<TranscriptWord> words;
    WordCollector collector(words);
    for (const auto& segment : segments) {
        for (const auto& token : segment.tokens) collector.add(token);
        collector.endWord();
    }
    return words;
}

}  // namespace zorvane
