#include "service/wav_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/formats/wav_header.h"

namespace {

using zorvane::PcmFormat;
using zorvane::WavStream;
using namespace std::string_literals;

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A stream's head as a program writing to a pipe makes it: sizes unknown, metadata before the samples.
std::string pipedHeader(std::uint16_t formatTag = 1) {
    std::string fmt = "fmt "s + le32(16) + static_cast<char>(formatTag) + static_cast<char>(formatTag >> 8) +
                      "\x01\x00"s + le32(24000) + le32(48000) + "\x02\x00\x10\x00"s;
    std::string list = "LIST"s + le32(26) + "INFOISFT"s + le32(14) + "Lavf59.27.100\0"s;
    return "RIFF\xff\xff\xff\xffWAVE"s + fmt + list + "data\xff\xff\xff\xff"s;
}

struct Read {
    zorvane::platform::Status status;
    std::vector<PcmFormat> formats;
    std::vector<std::string> pieces;
};

// Feeds `stream` cut into pieces of `pieceSize` bytes.
Read read(std::string_view stream, std::size_t pieceSize) {
    Read r;
    WavStream wav(
        [&r](PcmFormat format) -> zorvane::platform::Status {
            r.formats.push_back(format);
            return {};
        },
        [&r](std::string_view piece) {
            r.pieces.emplace_back(piece);
            return true;
        });
    for (std::size_t at = 0; at < stream.size(); at += pieceSize)
        if (!wav.feed(stream.substr(at, pieceSize))) break;
    r.status = wav.finish();
    return r;
}

}  // namespace

TEST(WavStream, HandsOnTheSamplesInWholeFramesHoweverTheStreamIsCut) {
    const std::string samples = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"s;
    struct Case {
        std::string name;
        std::string header;
        PcmFormat format;
    };
    const Case cases[] = {
        {"canonical", zorvane::platform::pcmWavHeader(22050, 1, 16, samples.size()), {22050, 2, 1}},
        {"piped, with metadata", pipedHeader(), {24000, 2, 1}},
        {"extensible", pipedHeader(0xFFFE), {24000, 2, 1}},
        {"stereo", zorvane::platform::pcmWavHeader(16000, 2, 16, samples.size()), {16000, 2, 2}},
    };
    for (const Case& c : cases)
        for (std::size_t pieceSize : {1, 3, 7, 45, 1000}) {
            Read r = read(c.header + samples, pieceSize);
            ASSERT_TRUE(r.status) << c.name << ", " << pieceSize << ": " << r.status.error().message();
            ASSERT_EQ(r.formats.size(), 1u) << c.name << ", " << pieceSize;
            EXPECT_TRUE(r.formats[0] == c.format) << c.name << ", " << pieceSize;
            std::string joined;
            for (const std::string& piece : r.pieces) {
                EXPECT_EQ(piece.size() % (c.format.width * c.format.channels), 0u) << c.name << ", " << pieceSize;
                joined += piece;
            }
            // A part frame at the end is no sample.
            std::size_t frame = c.format.width * c.format.channels;
            EXPECT_EQ(joined, samples.substr(0, samples.size() / frame * frame)) << c.name << ", " << pieceSize;
        }
}

TEST(WavStream, WhatIsNoPcmWavStreamIsBadOutput) {
    const std::pair<std::string, std::string> cases[] = {
        {"MP3", "ID3\x04\0\0\0\0\0\0 and the rest of it"s},
        {"not PCM", pipedHeader(3) + "\0\0"s},
        {"samples before their format", "RIFF\0\0\0\0WAVEdata\0\0\0\0\0\0"s},
        {"ends in its header", pipedHeader().substr(0, 30)},
        {"nothing", ""},
    };
    for (const auto& [name, stream] : cases) {
        Read r = read(stream, 5);
        ASSERT_FALSE(r.status) << name;
        EXPECT_EQ(r.status.error().kind(), zorvane::platform::ErrorKind::badOutput) << name;
        EXPECT_TRUE(r.formats.empty()) << name;
        EXPECT_TRUE(r.pieces.empty()) << name;
    }
}
