#include "handler/stt_handler.h"

#include <gtest/gtest.h>

using zorvane::inferFormat;
using zorvane::isSupportedFormat;

TEST(InferFormat, MapsTheLastExtensionInAnyCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.wav", "wav"},      {"a.WAVE", "wav"},     {"a.Mp3", "mp3"},        {"a.mpeg", "mp3"},
        {"a.ogg", "ogg"},      {"a.OPUS", "ogg"},     {"a.flac", "flac"},      {"a.m4a", "m4a"},
        {"a.aac", "m4a"},      {"a.MP4", "m4a"},      {"a.txt", ".txt"},       {"a.mp3.bak", ".bak"},
        {"a.bak.mp3", "mp3"},  {"noext", ""},         {"ends.", "."},          {"dir.mp3/name", ""},
        {"dir/name.WAV", "wav"}, {"", ""},            {"\xc3\x84.\xc3\x84", ".\xc3\xa4"},
    };
    for (const auto& [name, token] : cases) EXPECT_EQ(inferFormat(name), token) << name;
}

TEST(IsSupportedFormat, AcceptsExactlyTheFiveTokens) {
    for (const char* token : {"wav", "mp3", "ogg", "flac", "m4a"}) EXPECT_TRUE(isSupportedFormat(token)) << token;
    for (const char* token : {"", "WAV", ".wav", "mpeg", "opus", "aac", "mp4", "wav "})
        EXPECT_FALSE(isSupportedFormat(token)) << token;
}
