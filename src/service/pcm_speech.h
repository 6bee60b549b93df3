#pragma once

#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/os/files.h"
#include "service/pcm_audio.h"
#include "service/run_limit.h"
#include "service/tts_service.h"

namespace zorvane {

// Speaks `text` through the program the synthesis engine chooses, with `voice` ("" for the
// program's default) as it is, and hands on the speech as raw signed 16-bit little-endian mono
// samples at the program's own rate, in whole samples as it is made: espeak-ng's WAV stream
// without its header (22050 Hz), edge-tts's MP3 decoded by ffmpeg (24000 Hz), or the engine's
// second of silence (16000 Hz). `onFormat` is told the format once, before the first samples.
// Once `onPcm` says stop, the programs are stopped. `place` and `callerGone` are
// TTSService::SynthesizeAtSpeed's, and so are the failures, with badOutput for speech that is
// not 16-bit mono.
platform::Status speakPcm(const TTSService& tts, RunLimit::Place place, const std::string& text,
                          const std::string& voice, const std::function<void(PcmFormat)>& onFormat,
                          const platform::PieceListener& onPcm, const CallerGone& callerGone = {});

}  // namespace zorvane
