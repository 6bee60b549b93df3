#include "service/sentences.h"

#include <array>
#include <optional>

#include "platform/formats/text.h"

namespace zorvane {
namespace {

// Marks that end a sentence wherever they stand.
constexpr std::array<std::string_view, 5> wideEnds = {"。", "！", "？", "；", "…"};
// What may follow such a mark and still belong to its sentence, beside more of them.
constexpr std::array<std::string_view, 7> closers = {"”", "’", "」", "』", "）", "》", "】"};

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

enum class Match { no, yes, undecided };

// Whether `text` begins with one of `marks`; undecided when it is too short to tell.
template <std::size_t n>
Match beginsWithOneOf(std::string_view text, const std::array<std::string_view, n>& marks, std::size_t& length) {
    Match found = Match::no;
    for (std::string_view mark : marks) {
        if (text.starts_with(mark)) {
            length = mark.size();
            return Match::yes;
        }
        if (mark.starts_with(text)) found = Match::undecided;
    }
    return found;
}

// Where the sentence that a wide mark ending at `at` closes ends: past every mark and closer that
// follow it; nothing while the text so far cannot tell.
std::optional<std::size_t> endAfterWideMarks(std::string_view text, std::size_t at) {
    while (true) {
        std::string_view rest = text.substr(at);
        if (rest.empty()) return std::nullopt;
        std::size_t length = 0;
        Match mark = beginsWithOneOf(rest, wideEnds, length);
        if (mark == Match::no) mark = beginsWithOneOf(rest, closers, length);
        if (mark == Match::undecided) return std::nullopt;
        if (mark == Match::no) return at;
        at += length;
    }
}

}  // namespace

std::vector<std::string> SentenceSplitter::feed(std::string_view text) {
    pending_.append(text);
    std::vector<std::string> sentences;
    auto cut = [&](std::size_t end) {
        std::string_view sentence = platform::trimSpace(std::string_view(pending_).substr(0, end));
        if (!sentence.empty()) sentences.emplace_back(sentence);
        pending_.erase(0, end);
        scanned_ = 0;
    };
    std::size_t at = scanned_;
    while (at < pending_.size()) {
        char c = pending_[at];
        if (c == '\n') {
            cut(at + 1);
            at = 0;
            continue;
        }
        if (c == '.' || c == '!' || c == '?') {
            if (at + 1 == pending_.size()) break;
            if (isAsciiSpace(pending_[at + 1])) {
                cut(at + 1);
                at = 0;
                continue;
            }
        }
        std::size_t length = 0;
        Match wide = beginsWithOneOf(std::string_view(pending_).substr(at), wideEnds, length);
        if (wide == Match::undecided) break;
        if (wide == Match::yes) {
            auto end = endAfterWideMarks(pending_, at + length);
            if (!end) break;
            cut(*end);
            at = 0;
            continue;
        }
        ++at;
    }
    scanned_ = at;
    return sentences;
}

std::string SentenceSplitter::finish() {
    std::string rest(platform::trimSpace(pending_));
    pending_.clear();
    scanned_ = 0;
    return rest;
}

}  // namespace zorvane
