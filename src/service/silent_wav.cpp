#include "service/silent_wav.h"

#include <cstdint>

#include "platform/formats/wav_header.h"

namespace zorvane {

SynthesisResult silentWav() {
    constexpr std::uint32_t sampleRate = 16000;
    constexpr std::uint32_t oneSecond = sampleRate * 2;  // mono, 16-bit
    std::string wav = platform::pcmWavHeader(sampleRate, 1, 16, oneSecond);
    wav.append(oneSecond, '\0');
    return SynthesisResult{std::move(wav), "wav"};
}

}  // namespace zorvane
