#pragma once

#include <string>
#include <vector>

#include "service/whisper_json.h"

namespace zorvane {

struct TranscriptWord {
    std::string word;  // without the space before it
    double start = 0;  // seconds
    double end = 0;
};

// The words of the segments' tokens. A token that begins with white space begins a word, and
// so does every segment; each Han, Hiragana or Katakana character is a word of its own, and
// CJK punctuation stays with the word before it. A word runs from the start of the token its
// first character came from to the end of the token its last character came from.
std::vector<TranscriptWord> transcriptWords(const std::vector<TranscriptSegment>& segments);

}  // namespace zorvane
