#include "service/live_audio.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

namespace zorvane {
namespace {

constexpr unsigned recognitionRate = 16000;

}  // namespace

std::int16_t expandMuLaw(std::uint8_t byte) {
    byte = static_cast<std::uint8_t>(~byte);
    int magnitude = (((byte & 0x0f) << 3) + 0x84) << ((byte & 0x70) >> 4);
    return static_cast<std::int16_t>(byte & 0x80 ? 0x84 - magnitude : magnitude - 0x84);
}

std::int16_t expandALaw(std::uint8_t byte) {
    byte ^= 0x55;
    int exponent = (byte & 0x70) >> 4;
    int magnitude = (byte & 0x0f) << 4;
    magnitude = exponent == 0 ? magnitude + 8 : (magnitude + 0x108) << (exponent - 1);
    return static_cast<std::int16_t>(byte & 0x80 ? magnitude : -magnitude);
}

struct LiveAudioDecoder::Filter {
    soxr_t soxr;
};

LiveAudioDecoder::LiveAudioDecoder(LiveFormat format) : format_(format) {
    if (format.rate == recognitionRate) return;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    // Minimum phase: the filter holds back 10 ms of a live stream instead of 21, which the end of
    // a turn would wait for.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_MINIMUM_PHASE);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(format.rate, recognitionRate, 1, &error, &io, &quality, &runtime);
    if (error) throw std::runtime_error(std::string("no resampler: ") + error);
    filter_ = std::make_unique<Filter>(Filter{soxr});
}

LiveAudioDecoder::~LiveAudioDecoder() {
    if (filter_) soxr_delete(filter_->soxr);
}

std::vector<std::int16_t> LiveAudioDecoder::decode(std::string_view bytes) {
    samples_.clear();
    auto byteAt = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    std::size_t at = 0;
    switch (format_.encoding) {
        case LiveEncoding::pcm16:
            if (carried_ >= 0 && !bytes.empty()) {
                samples_.push_back(static_cast<std::int16_t>(carried_ | byteAt(0) << 8));
                carried_ = -1;
                at = 1;
            }
            for (; at + 1 < bytes.size(); at += 2)
                samples_.push_back(static_cast<std::int16_t>(byteAt(at) | byteAt(at + 1) << 8));
            if (at < bytes.size()) carried_ = byteAt(at);
            break;
        case LiveEncoding::muLaw:
            for (; at < bytes.size(); ++at) samples_.push_back(expandMuLaw(byteAt(at)));
            break;
        case LiveEncoding::aLaw:
            for (; at < bytes.size(); ++at) samples_.push_back(expandALaw(byteAt(at)));
            break;
    }
    // No input would tell the filter that the stream has ended.
    if (!filter_ || samples_.empty()) return samples_;
    std::vector<std::int16_t> out(samples_.size() * recognitionRate / format_.rate + 64);
    std::size_t taken = 0;
    std::size_t made = 0;
    if (soxr_error_t error =
            soxr_process(filter_->soxr, samples_.data(), samples_.size(), &taken, out.data(), out.size(), &made))
        throw std::runtime_error(std::string("resampling failed: ") + error);
    out.resize(made);
    return out;
}

}  // namespace zorvane
