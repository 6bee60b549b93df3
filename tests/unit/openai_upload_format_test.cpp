#include "handler/openai/upload_format.h"

#include <gtest/gtest.h>

#include <string>

#include "service/audio_containers.h"

using zorvane::openAIUploadFormat;
using zorvane::platform::FilePart;

TEST(OpenAIUploadFormat, TheNameDecidesFirst) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.wav", "wav"},   {"a.WAVE", "wav"},  {"a.mp3", "mp3"},  {"a.mpga", "mp3"},  {"a.mpeg", "mp3"},
        {"a.ogg", "ogg"},   {"a.oga", "ogg"},   {"a.opus", "ogg"}, {"a.flac", "flac"}, {"a.m4a", "m4a"},
        {"a.mp4", "m4a"},   {"a.aac", "m4a"},   {"a.webm", "webm"}, {"a.weba", "webm"}, {"blob", ""},
        {"notes.txt", ""},  {"a.wav.bin", ""},
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(zorvane::uploadFormatOfName(name), format) << name;
    // Even against the Content-Type and the bytes.
    EXPECT_EQ(openAIUploadFormat(FilePart{"a.mp3", "OggS", "audio/wav"}), "mp3");
    // What the refusal of any other lists, byte for byte.
    EXPECT_EQ(zorvane::openAIUploadExtensionList(),
              "flac, m4a, mp3, mp4, mpeg, mpga, oga, ogg, wav, webm (also aac, opus, wave, weba)");
}

TEST(OpenAIUploadFormat, ThenTheContentType) {
    const std::pair<std::string, std::string> cases[] = {
        {"audio/wav", "wav"},   {"audio/x-wav", "wav"},   {"AUDIO/WAVE", "wav"},
        {"audio/mpeg", "mp3"},  {"audio/ogg", "ogg"},     {"audio/webm;codecs=opus", "webm"},
        {"audio/flac", "flac"}, {"audio/x-flac", "flac"}, {"audio/mp4", "m4a"},
        {"audio/aac", "m4a"},   {"video/webm", "webm"},   {"application/octet-stream", ""},
        {"", ""},               {"audio/", ""},           {"text/plain", ""},
    };
    for (const auto& [type, format] : cases) EXPECT_EQ(zorvane::uploadFormatOfMediaType(type), format) << type;
    EXPECT_EQ(openAIUploadFormat(FilePart{"blob", "OggS", "audio/wav"}), "wav");
}

TEST(OpenAIUploadFormat, ThenTheFirstBytes) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"RIFF\x24\0\0\0WAVEfmt "s, "wav"},
        {"RIFF\x24\0\0\0AVI LIST"s, ""},
        {"ID3\x04\0\0"s, "mp3"},
        {"\xFF\xFB\x90\x64"s, "mp3"},        // MPEG-1 Layer III
        {"\xFF\xF3\x40\xC4"s, "mp3"},        // MPEG-2 Layer III
        {"\xFF\xF1\x50\x80\x02\x1F"s, "m4a"},  // ADTS, MPEG-4 AAC
        {"\xFF\xF9\x50\x80\x02\x1F"s, "m4a"},  // ADTS, MPEG-2 AAC
        {"\xFF\xE2\x90\x64"s, "mp3"},        // MPEG-2.5 Layer III
        {"\xFF\xF7\x90\x64"s, "mp3"},        // MPEG-2 Layer I: a 12-bit sync alone is no ADTS
        {"\xFF\xEB\x90\x64"s, ""},           // the reserved MPEG version
        {"\xFF\xE1\x90\x64"s, ""},           // the reserved layer, with an 11-bit sync
        {"\xFF\xD3\x90\x64"s, ""},           // no frame sync
        {"\xFF"s, ""},
        {"\xFF\xFB\x90\x64" "ftypM4A "s, "m4a"},  // a container's signature before a frame's sync
        {"\x1A\x45\xDF\xA3" "ftyp"s, "m4a"},      // ftyp before EBML
        {"ID3\x04" "ftyp"s, "mp3"},                // ID3 before ftyp
        {"OggS\0\x02"s, "ogg"},
        {"fLaC\0\0\0\x22"s, "flac"},
        {"\0\0\0\x20" "ftypM4A "s, "m4a"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s, "webm"},
        {"hello, world"s, ""},
        {"RIF"s, ""},
        {"RIFF\0\0\0\0WAV"s, ""},
        {""s, ""},
    };
    for (const auto& [bytes, format] : cases) {
        EXPECT_EQ(zorvane::uploadFormatOfBytes(bytes), format) << bytes;
        EXPECT_EQ(openAIUploadFormat(FilePart{"blob", bytes, "application/octet-stream"}), format) << bytes;
    }
}
