#include "service/wav_stream.h"

#include <cstdint>

namespace zorvane {
namespace {

// More than any writer puts before its samples; a stream that has not begun them by then is
// not one.
constexpr std::size_t maxHeaderBytes = 64 * 1024;
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatExtensible = 0xFFFE;

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

bool WavStream::refuse(std::string message) {
    failure_.emplace(platform::ErrorKind::badOutput, std::move(message));
    stopped_ = true;
    return false;
}

// With the header's bytes so far: true while more may complete it or once the samples begin.
bool WavStream::readHeader() {
    std::string_view h = header_;
    if (h.size() < 12) return true;
    if (h.substr(0, 4) != "RIFF" || h.substr(8, 4) != "WAVE") return refuse("the audio is not a WAV stream");
    // Chunks follow one another, each padded to an even length.
    std::size_t at = 12;
    while (at + 8 <= h.size()) {
        std::string_view tag = h.substr(at, 4);
        std::size_t size = littleEndian(h, at + 4, 4);
        if (tag == "data") {
            if (!format_) return refuse("the WAV stream's samples come before their format");
            if (auto taken = onFormat_(*format_); !taken) {
                failure_ = std::move(taken.error());
                stopped_ = true;
                return false;
            }
            inSamples_ = true;
            std::string rest(h.substr(at + 8));
            header_.clear();
            return handOn(rest);
        }
        if (at + 8 + size > h.size()) break;
        if (tag == "fmt ") {
            if (size < 16) return refuse("the WAV stream's format chunk is too short");
            auto tagValue = static_cast<std::uint16_t>(littleEndian(h, at + 8, 2));
            unsigned channels = littleEndian(h, at + 10, 2), rate = littleEndian(h, at + 12, 4);
            unsigned bits = littleEndian(h, at + 22, 2);
            if ((tagValue != formatPcm && tagValue != formatExtensible) || bits % 8 != 0 || bits == 0 || channels == 0)
                return refuse("the WAV stream does not hold plain PCM samples");
            format_ = PcmFormat{.rate = rate, .width = bits / 8, .channels = channels};
        }
        at += 8 + size + (size & 1);
    }
    if (h.size() > maxHeaderBytes) return refuse("the WAV stream's header does not end");
    return true;
}

bool WavStream::handOn(std::string_view samples) {
    std::size_t frameBytes = std::size_t{format_->width} * format_->channels;
    std::string joined;
    if (!partFrame_.empty()) {
        joined = std::exchange(partFrame_, {});
        joined.append(samples);
        samples = joined;
    }
    std::size_t whole = samples.size() - samples.size() % frameBytes;
    partFrame_.assign(samples.substr(whole));
    if (whole == 0) return true;
    if (!onSamples_(samples.substr(0, whole))) {
        stopped_ = true;
        return false;
    }
    return true;
}

bool WavStream::feed(std::string_view piece) {
    if (stopped_) return false;
    if (inSamples_) return handOn(piece);
    header_.append(piece);
    return readHeader();
}

platform::Status WavStream::finish() const {
    if (failure_) return platform::fail(*failure_);
    if (!inSamples_ && !stopped_)
        return platform::fail(platform::ErrorKind::badOutput, "the WAV stream ended in its header");
    return {};
}

}  // namespace zorvane
