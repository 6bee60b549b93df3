#include "platform/formats/wav_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using zorvane::platform::wavDurationSeconds;
using namespace std::string_literals;

namespace {

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string chunk(std::string_view tag, std::string body) { return std::string(tag) + le32(body.size()) + body; }

std::string fmt(std::uint32_t byteRate) {
    std::string body = std::string("\x01\x00\x01\x00", 4) + le32(byteRate / 2) + le32(byteRate) +
                       std::string("\x02\x00\x10\x00", 4);
    return chunk("fmt ", body);
}

std::string wav(std::string chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }

// The header with a data chunk that announces `bytes` of samples, none of which follow.
std::string dataHeader(std::uint32_t bytes) { return "data" + le32(bytes); }

}  // namespace

TEST(WavHeader, DurationFromTheDataSizeAndByteRate) {
    struct Case {
        std::string name;
        std::string start;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"canonical", wav(fmt(32000) + dataHeader(32000)), 1.0},
        {"metadata between", wav(fmt(32000) + chunk("LIST", "INFOISFT\x0e\0\0\0Lavf59.27.100\0"s) + dataHeader(48000)),
         1.5},
        {"odd chunk padded", wav(fmt(44100) + chunk("junk", "abc") + "\0"s + dataHeader(22050)), 0.5},
        {"data before fmt", wav(dataHeader(32000) + fmt(32000)), std::nullopt},
        {"not RIFF", "RIFX" + le32(36) + "WAVE" + fmt(32000) + dataHeader(0), std::nullopt},
        {"not WAVE", "RIFF" + le32(36) + "AVI " + fmt(32000) + dataHeader(0), std::nullopt},
        {"cut short", wav(fmt(32000)).substr(0, 30), std::nullopt},
        {"no data chunk", wav(fmt(32000)), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wavDurationSeconds(c.start), c.seconds) << c.name;
}
