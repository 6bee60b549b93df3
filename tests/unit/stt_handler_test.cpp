#include "handler/native/stt_handler.h"

#include <gtest/gtest.h>

#include "service/audio_containers.h"

using zorvane::inferFormat;
using zorvane::nativeUploadFormat;

TEST(InferFormat, MapsTheLastExtensionInAnyCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.wav", "wav"},      {"a.WAVE", "wav"},     {"a.Mp3", "mp3"},        {"a.mpeg", "mp3"},
        {"a.ogg", "ogg"},      {"a.OPUS", "ogg"},     {"a.flac", "flac"},      {"a.m4a", "m4a"},
        {"a.aac", "m4a"},      {"a.MP4", "m4a"},      {"a.txt", ".txt"},       {"a.mp3.bak", ".bak"},
        {"a.bak.mp3", "mp3"},  {"noext", ""},         {"ends.", "."},          {"dir.mp3/name", ""},
        {"dir/name.WAV", "wav"}, {"", ""},            {"\xc3\x84.\xc3\x84", ".\xc3\xa4"},
        // Taken on the compatible routes only.
        {"a.webm", ".webm"},   {"a.weba", ".weba"},   {"a.mpga", ".mpga"},     {"a.oga", ".oga"},
    };
    for (const auto& [name, token] : cases) EXPECT_EQ(inferFormat(name), token) << name;
}

TEST(NativeUploads, TheRouteTakesWhatItNamesAndNamesWhatItTakes) {
    // What the refusal lists, byte for byte.
    EXPECT_EQ(zorvane::nativeUploadFormatList(), "WAV, MP3, OGG, FLAC, M4A");
    for (const char* name : {"a.wav", "a.mp3", "a.ogg", "a.flac", "a.m4a"})
        EXPECT_TRUE(nativeUploadFormat(inferFormat(name))) << name;
    for (const char* name : {"a.webm", "a.txt", "noext", "ends.", "a.pcm", "a.wav "})
        EXPECT_FALSE(nativeUploadFormat(inferFormat(name))) << name;
}
