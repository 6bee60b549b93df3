#include "service/pcm_audio.h"

#include <soxr.h>

#include <cstdint>
#include <vector>

#include "platform/formats/wav_header.h"

namespace zorvane {
namespace {

constexpr PcmFormat recognition{.rate = 16000, .width = 2, .channels = 1};
// Far above any recording's rate; it keeps the resampler's buffers in bounds.
constexpr unsigned maxRate = 384000;

platform::Status checkFormat(std::string_view pcm, PcmFormat f) {
    auto refuse = [](std::string message) { return platform::fail(platform::ErrorKind::badInput, std::move(message)); };
    if (f.width != 1 && f.width != 2 && f.width != 4)
        return refuse("unsupported sample width " + std::to_string(f.width) + " (1, 2 or 4 bytes)");
    if (f.rate == 0 || f.rate > maxRate)
        return refuse("unsupported sample rate " + std::to_string(f.rate) + " (1 to " + std::to_string(maxRate) +
                      " Hz)");
    if (f.channels == 0) return refuse("no channels");
    if (pcm.size() % (std::size_t{f.width} * f.channels) != 0)
        return refuse("audio of " + std::to_string(pcm.size()) + " bytes is not whole frames of " +
                      std::to_string(f.channels) + " channels of " + std::to_string(f.width) + " bytes");
    return {};
}

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// One sample scaled to the full 32-bit range, so that every width mixes alike.
std::int64_t sampleAt(std::string_view pcm, std::size_t at, unsigned width) {
    switch (width) {
        case 1:
            return (std::int64_t{byteAt(pcm, at)} - 128) << 24;
        case 2:
            return std::int64_t{static_cast<std::int16_t>(byteAt(pcm, at) | byteAt(pcm, at + 1) << 8)} << 16;
        default:
            return static_cast<std::int32_t>(byteAt(pcm, at) | byteAt(pcm, at + 1) << 8 | byteAt(pcm, at + 2) << 16 |
                                             std::uint32_t{byteAt(pcm, at + 3)} << 24);
    }
}

// Each frame's channels averaged, as 16-bit samples at the input's rate.
std::vector<std::int16_t> mixToMono16(std::string_view pcm, PcmFormat f) {
    std::size_t frameBytes = std::size_t{f.width} * f.channels;
    std::vector<std::int16_t> mono(pcm.size() / frameBytes);
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        std::int64_t sum = 0;
        for (unsigned c = 0; c < f.channels; ++c) sum += sampleAt(pcm, frame * frameBytes + c * f.width, f.width);
        mono[frame] = static_cast<std::int16_t>((sum / f.channels) >> 16);
    }
    return mono;
}

platform::Result<std::vector<std::int16_t>> resample(const std::vector<std::int16_t>& in, unsigned fromRate) {
    std::vector<std::int16_t> out(in.size() * std::size_t{recognition.rate} / fromRate + 16);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    // The library's own default: a wide pass band, and at these lengths no dearer than its
    // 16-bit recipe (bench/pcm_conversion.sh).
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t written = 0;
    if (soxr_error_t error = soxr_oneshot(fromRate, recognition.rate, 1, in.data(), in.size(), nullptr, out.data(),
                                          out.size(), &written, &io, &quality, &runtime))
        return platform::fail(std::string("resampling failed: ") + error);
    out.resize(written);
    return out;
}

std::string littleEndianBytes(const std::vector<std::int16_t>& samples) {
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(v);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return bytes;
}

}  // namespace

bool isRecognitionFormat(PcmFormat f) {
    return f.rate == recognition.rate && f.width == recognition.width && f.channels == recognition.channels;
}

platform::Result<std::string> toRecognitionPcm(std::string_view pcm, PcmFormat from) {
    if (auto readable = checkFormat(pcm, from); !readable) return platform::fail(std::move(readable.error()));
    if (isRecognitionFormat(from)) return std::string(pcm);
    std::vector<std::int16_t> mono = mixToMono16(pcm, from);
    if (from.rate == recognition.rate || mono.empty()) return littleEndianBytes(mono);
    auto resampled = resample(mono, from.rate);
    if (!resampled) return platform::fail(std::move(resampled.error()));
    return littleEndianBytes(*resampled);
}

std::string wavFile(std::string_view pcm16Mono16k) {
    return platform::pcmWavHeader(recognition.rate, 1, 16, static_cast<std::uint32_t>(pcm16Mono16k.size())) +
           std::string(pcm16Mono16k);
}

}  // namespace zorvane
