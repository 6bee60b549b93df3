#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zorvane {

// The detector's frames: 10 ms of 16 kHz mono signed 16-bit samples.
inline constexpr unsigned voiceFrameRate = 16000;
inline constexpr unsigned voiceFrameMs = 10;
inline constexpr std::size_t voiceFrameSamples = voiceFrameRate / 1000 * voiceFrameMs;

// Says of each frame of a stream whether it holds voice, by the voice detector of the WebRTC
// audio processing library, which follows the stream's noise from frame to frame: one detector
// a stream. `threshold` is the OpenAI one, 0.0 to 1.0, higher needing clearer speech; it picks
// the library's likelihood setting (bench/voice_activity.cpp measured them):
//
//   threshold      likelihood    the library's mode
//   below 0.25     high          0, quality
//   0.25 to 0.5    moderate      1, low bitrate
//   0.5 to 0.75    low           2, aggressive
//   0.75 and up    very low      3, very aggressive
class VoiceActivity {
public:
    explicit VoiceActivity(double threshold);
    ~VoiceActivity();
    VoiceActivity(VoiceActivity&&) noexcept;
    VoiceActivity& operator=(VoiceActivity&&) noexcept;

    // The next frame of the stream.
    bool voiced(std::span<const std::int16_t, voiceFrameSamples> frame);

private:
    struct Detector;
    std::unique_ptr<Detector> detector_;
};

}  // namespace zorvane
