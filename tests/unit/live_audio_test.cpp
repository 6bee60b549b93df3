#include "service/live_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "temp_paths.h"

namespace {

using zorvane::LiveAudioDecoder;
using zorvane::LiveEncoding;

// What ffmpeg makes of every byte in G.711 of `format` ("mulaw" or "alaw").
std::vector<std::int16_t> ffmpegExpansion(const std::string& format) {
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    auto dir = makeTempDir("live-audio");
    std::string input = (dir / "every-byte").string();
    std::ofstream(input, std::ios::binary) << everyByte;
    auto ran = zorvane::platform::runProgram(
        "ffmpeg", {"-v", "error", "-f", format, "-ar", "8000", "-ac", "1", "-i", input, "-f", "s16le", "pipe:1"},
        {.out = zorvane::platform::Sink::capture});
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(ran.ok());
    std::vector<std::int16_t> samples(ran.output.size() / 2);
    std::memcpy(samples.data(), ran.output.data(), samples.size() * 2);
    return samples;
}

TEST(LiveAudio, G711IsExpandedAsFfmpegExpandsIt) {
    auto muLaw = ffmpegExpansion("mulaw");
    auto aLaw = ffmpegExpansion("alaw");
    ASSERT_EQ(muLaw.size(), 256u);
    ASSERT_EQ(aLaw.size(), 256u);
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(zorvane::expandMuLaw(static_cast<std::uint8_t>(byte)), muLaw[byte]) << byte;
        EXPECT_EQ(zorvane::expandALaw(static_cast<std::uint8_t>(byte)), aLaw[byte]) << byte;
    }
}

// A second of a 440 Hz tone as 16-bit little-endian bytes at `rate`.
std::string toneAt(unsigned rate) {
    std::string bytes;
    for (unsigned i = 0; i < rate; ++i) {
        auto sample = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / rate)));
        bytes += static_cast<char>(sample & 0xff);
        bytes += static_cast<char>(sample >> 8 & 0xff);
    }
    return bytes;
}

TEST(LiveAudio, PiecesOfAnySizeMakeTheSameSoundAsTheWhole) {
    for (unsigned rate : {24000u, 16000u, 44100u}) {
        std::string tone = toneAt(rate);
        LiveAudioDecoder whole({.encoding = LiveEncoding::pcm16, .rate = rate});
        std::vector<std::int16_t> atOnce = whole.decode(tone);
        LiveAudioDecoder pieces({.encoding = LiveEncoding::pcm16, .rate = rate});
        std::vector<std::int16_t> inPieces;
        // Odd sizes split samples between pieces.
        for (std::size_t at = 0, size = 1; at < tone.size(); at += size, size = size * 3 % 997 + 1) {
            auto more = pieces.decode(std::string_view(tone).substr(at, size));
            inPieces.insert(inPieces.end(), more.begin(), more.end());
        }
        std::size_t common = std::min(atOnce.size(), inPieces.size());
        EXPECT_GT(common, 15000u) << rate;  // all of a second at 16 kHz but the filter's delay
        // The same but for the library's dither, a least significant bit or so.
        int largest = 0;
        for (std::size_t i = 0; i < common; ++i) largest = std::max(largest, std::abs(atOnce[i] - inPieces[i]));
        EXPECT_LE(largest, 2) << rate;
    }
}

}  // namespace
