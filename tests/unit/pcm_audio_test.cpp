#include "service/pcm_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/formats/wav_header.h"
#include "service/silent_wav.h"

namespace {

using zorvane::PcmFormat;
using zorvane::toRecognitionPcm;
using zorvane::platform::ErrorKind;
using namespace std::string_literals;

std::string le16(std::vector<std::int16_t> samples) {
    std::string bytes;
    for (std::int16_t s : samples) {
        bytes += static_cast<char>(s & 0xFF);
        bytes += static_cast<char>((s >> 8) & 0xFF);
    }
    return bytes;
}

std::vector<std::int16_t> samplesOf(std::string_view bytes) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                    static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    return samples;
}

// `seconds` of a sine of `hertz` at amplitude 10000, the same in every channel.
std::string tone(double hertz, double seconds, unsigned rate, unsigned channels) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i)
        for (unsigned c = 0; c < channels; ++c)
            samples.push_back(static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * hertz * i / rate))));
    return le16(samples);
}

double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (std::int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / samples.size());
}

// Times the signal goes from below zero to zero or above.
std::size_t upwardCrossings(const std::vector<std::int16_t>& samples) {
    std::size_t count = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) count += samples[i - 1] < 0 && samples[i] >= 0;
    return count;
}

}  // namespace

TEST(PcmAudio, RecognitionFormatIsSixteenKilohertzSixteenBitMono) {
    EXPECT_TRUE(zorvane::isRecognitionFormat({16000, 2, 1}));
    for (PcmFormat other : {PcmFormat{22050, 2, 1}, PcmFormat{16000, 1, 1}, PcmFormat{16000, 2, 2}})
        EXPECT_FALSE(zorvane::isRecognitionFormat(other));
}

TEST(PcmAudio, RefusesWhatItCannotRead) {
    struct Case {
        std::string name;
        std::string pcm;
        PcmFormat from;
    };
    const Case cases[] = {
        {"width 3", "\0\0\0"s, {16000, 3, 1}},
        {"width 0", "", {16000, 0, 1}},
        {"rate 0", "\0\0"s, {0, 2, 1}},
        {"rate too high", "\0\0"s, {384001, 2, 1}},
        {"no channels", "", {16000, 2, 0}},
        {"half a sample", "\0\0\0"s, {16000, 2, 1}},
        {"half a frame", "\0\0"s, {44100, 2, 2}},
        {"part of a 32-bit sample", "\0\0"s, {48000, 4, 1}},
    };
    for (const Case& c : cases) {
        auto converted = toRecognitionPcm(c.pcm, c.from);
        ASSERT_FALSE(converted) << c.name;
        EXPECT_EQ(converted.error().kind(), ErrorKind::badInput) << c.name;
        EXPECT_FALSE(converted.error().message().empty()) << c.name;
    }
}

TEST(PcmAudio, ReadsEveryWidthAndAveragesChannels) {
    struct Case {
        std::string name;
        std::string pcm;
        PcmFormat from;
        std::vector<std::int16_t> mono;
    };
    const Case cases[] = {
        {"already mono 16-bit", le16({0, 1, -1, 32767, -32768}), {16000, 2, 1}, {0, 1, -1, 32767, -32768}},
        {"unsigned 8-bit", "\x80\xff\x00\x81"s, {16000, 1, 1}, {0, 32512, -32768, 256}},
        {"signed 32-bit", "\x00\x00\x01\x00\xff\xff\xff\x7f\x00\x00\x00\x80"s, {16000, 4, 1}, {1, 32767, -32768}},
        {"stereo 16-bit", le16({1000, 3000, -32768, -32768, 32767, 32767, 100, -100}), {16000, 2, 2},
         {2000, -32768, 32767, 0}},
        {"three channels of 8-bit", "\x80\x80\xb0"s, {16000, 1, 3}, {4096}},
        {"nothing", "", {44100, 2, 2}, {}},
    };
    for (const Case& c : cases) {
        auto converted = toRecognitionPcm(c.pcm, c.from);
        ASSERT_TRUE(converted) << c.name << ": " << converted.error().message();
        EXPECT_EQ(samplesOf(*converted), c.mono) << c.name;
    }
}

TEST(PcmAudio, ResamplesToSixteenKilohertzKeepingWhatIsBelowItsNyquist) {
    struct Case {
        PcmFormat from;
        double seconds;
    };
    for (Case c : {Case{{44100, 2, 2}, 3}, Case{{48000, 2, 1}, 1}, Case{{8000, 2, 1}, 2}, Case{{22050, 2, 2}, 0.5}}) {
        std::string label = std::to_string(c.from.rate) + " Hz, " + std::to_string(c.from.channels) + " channels";
        auto converted = toRecognitionPcm(tone(440, c.seconds, c.from.rate, c.from.channels), c.from);
        ASSERT_TRUE(converted) << label << ": " << converted.error().message();
        std::vector<std::int16_t> samples = samplesOf(*converted);
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(c.seconds * 16000)) << label;
        EXPECT_NEAR(rms(samples), 10000 / std::sqrt(2.0), 150) << label;
        EXPECT_NEAR(upwardCrossings(samples), 440 * c.seconds, 2) << label;
    }
}

TEST(PcmAudio, FiltersOutWhatSixteenKilohertzCannotHold) {
    auto converted = toRecognitionPcm(tone(12000, 1, 44100, 2), {44100, 2, 2});
    ASSERT_TRUE(converted);
    std::vector<std::int16_t> samples = samplesOf(*converted);
    // Away from the ends, where the tone's abrupt start and stop are heard.
    std::vector<std::int16_t> middle(samples.begin() + 4000, samples.end() - 4000);
    EXPECT_LT(rms(middle), 10000 * 0.001);
}

TEST(PcmAudio, WavFileIsTheCanonicalHeaderThenTheSamples) {
    std::string samples = le16({1, -2, 3});
    std::string wav = zorvane::wavFile(samples);
    ASSERT_EQ(wav.size(), 44 + samples.size());
    EXPECT_EQ(wav.substr(44), samples);
    EXPECT_DOUBLE_EQ(*zorvane::platform::wavDurationSeconds(wav), 6.0 / 32000);
    std::string oneSecond(32000, '\0');
    EXPECT_EQ(zorvane::wavFile(oneSecond), zorvane::silentWav().audioData);
}
