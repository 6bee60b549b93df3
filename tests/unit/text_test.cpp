#include "platform/formats/text.h"

#include <gtest/gtest.h>

namespace zorvane::platform {
namespace {

struct TextCase {
    std::string_view input;
    std::string_view expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class TrimSpaceTest : public testing::TestWithParam<TextCase> {};

TEST_P(TrimSpaceTest, DropsOnlyOuterWhiteSpace) {
    EXPECT_EQ(trimSpace(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimSpaceTest,
    testing::Values(TextCase{"", ""},
                    TextCase{" \t\r\n\v\fde\r\n", "de"},
                    TextCase{"\xE3\x80\x80" "de" "\xE3\x80\x80", "de"},             // U+3000
                    TextCase{"\xC2\xA0" "a b" "\xC2\xA0\xC2\x85", "a b"},            // NBSP, NEL
                    TextCase{"\xE2\x80\xA8\xE2\x80\x8A" "x" "\xE2\x80\xAF", "x"},    // U+2028, U+200A, U+202F
                    TextCase{" a\xFF\xE3\x80\x80" "b ", "a\xFF\xE3\x80\x80" "b"},  // inner bytes untouched
                    TextCase{"\x80 a \xE3\x80", "\x80 a \xE3\x80"},                // an invalid byte is not space
                    TextCase{"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},               // U+200B is no White_Space
                    TextCase{" \xE3\x80\x80\t", ""}));

class ToLowerUnicodeTest : public testing::TestWithParam<TextCase> {};

TEST_P(ToLowerUnicodeTest, LowersEachCodePoint) {
    EXPECT_EQ(toLowerUnicode(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToLowerUnicodeTest,
    testing::Values(TextCase{"", ""},
                    TextCase{"\xC3\x84" "B.WAV", "\xC3\xA4" "b.wav"},
                    TextCase{"\xD0\x9F\xCE\xA3", "\xD0\xBF\xCF\x83"},          // Cyrillic and Greek capitals
                    TextCase{"A\xFF" "B", "a\xEF\xBF\xBD" "b"},
                    TextCase{"\xE3\x80" "A", "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},  // truncated sequence, byte by byte
                    TextCase{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));  // a surrogate is invalid

struct CountCase {
    std::string_view input;
    std::size_t characters;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class CharacterCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(CharacterCountTest, CountsCodePointsAndEachStrayByte) {
    EXPECT_EQ(characterCount(GetParam().input), GetParam().characters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterCountTest,
    testing::Values(CountCase{"", 0},
                    CountCase{"abc", 3},
                    CountCase{"\xE4\xBD\xA0\xE5\xA5\xBD", 2},      // two Chinese characters
                    CountCase{"\xF0\x9F\x98\x80" "a", 2},           // outside the BMP
                    CountCase{"\x80\x80\x80\x80", 4},               // lone continuation bytes
                    CountCase{"\xFF\xFE", 2},
                    CountCase{"\xE4\xBD" "a", 3},                   // a truncated sequence, byte by byte
                    CountCase{"\xC0\xAF", 2},                       // an overlong form
                    CountCase{"\xED\xA0\x80", 3}));                 // a surrogate

}  // namespace
}  // namespace zorvane::platform
