#include "service/pcm_speech.h"

#include "service/audio_containers.h"
#include "service/wav_stream.h"

namespace zorvane {

platform::Status speakPcm(const TTSService& tts, RunLimit::Place place, const std::string& text,
                          const std::string& voice, const std::function<void(PcmFormat)>& onFormat,
                          const platform::PieceListener& onPcm, const CallerGone& callerGone) {
    // Every program's speech, and the silence, comes out of the engine as 16-bit WAV at its own
    // rate; the header tells the rate.
    WavStream wav(
        [&onFormat](PcmFormat format) -> platform::Status {
            if (format.width != 2 || format.channels != 1)
                return platform::fail(platform::ErrorKind::badOutput,
                                      "the speech is not 16-bit mono: " + std::to_string(format.width * 8) +
                                          "-bit, " + std::to_string(format.channels) + " channels");
            onFormat(format);
            return {};
        },
        onPcm);
    auto spoken = tts.SynthesizeAtSpeed(
        std::move(place), text, [&voice](std::string_view) { return voice; }, 1.0, *speechContainerNamed("wav"),
        [&wav](std::string_view piece) { return wav.feed(piece); }, callerGone);
    // Programs stopped here may end by a broken pipe: no failure of a call that had enough, and
    // not the cause of one whose speech could not be read.
    if (wav.stoppedByListener()) return {};
    if (!spoken && !wav.refused()) return spoken;
    return wav.finish();
}

}  // namespace zorvane
