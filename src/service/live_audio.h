#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zorvane {

// How a client's live audio comes: 16-bit little-endian mono PCM at `rate`, or G.711 at 8 kHz.
enum class LiveEncoding { pcm16, muLaw, aLaw };
struct LiveFormat {
    LiveEncoding encoding;
    unsigned rate;
    bool operator==(const LiveFormat&) const = default;
};

// G.711's expansions of one byte to a 16-bit sample.
std::int16_t expandMuLaw(std::uint8_t byte);
std::int16_t expandALaw(std::uint8_t byte);

// A client's audio as it comes in pieces, turned into the recognizer's 16 kHz samples by one
// libsoxr filter across all the pieces, so their joins leave no trace.
class LiveAudioDecoder {
public:
    explicit LiveAudioDecoder(LiveFormat format);
    ~LiveAudioDecoder();
    LiveAudioDecoder(const LiveAudioDecoder&) = delete;
    LiveAudioDecoder& operator=(const LiveAudioDecoder&) = delete;

    // The samples these bytes bring; an odd byte of 16-bit audio waits for the next piece.
    std::vector<std::int16_t> decode(std::string_view bytes);

private:
    struct Filter;
    LiveFormat format_;
    std::unique_ptr<Filter> filter_;  // none when the rate is already 16 kHz
    std::vector<std::int16_t> samples_;
    int carried_ = -1;  // the odd byte of a 16-bit sample split between pieces
};

}  // namespace zorvane
