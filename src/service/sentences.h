#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// Cuts text that arrives in pieces of any size, split anywhere (within a UTF-8 character too),
// into sentences as each one completes, so that each can be spoken before the rest arrives.
// A sentence ends with a new line; with ".", "!" or "?" once white space follows it, so that
// "3.14" and "e.g.," stay whole; or with one of "。！？；…", together with any such marks and
// closing quotes and brackets right after it. The mark stays with its sentence; each sentence
// is trimmed of white space, and one of white space only is dropped.
class SentenceSplitter {
public:
    // The sentences `text` completes, in order; often none.
    std::vector<std::string> feed(std::string_view text);
    // What is left once the text has all arrived, trimmed; empty when nothing is.
    std::string finish();

private:
    std::string pending_;
    std::size_t scanned_ = 0;  // no sentence ends before this offset of pending_
};

}  // namespace zorvane
