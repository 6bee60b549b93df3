#pragma once

#include "platform/error.h"
#include "platform/os/files.h"
#include "service/speech.h"

namespace zorvane {

// Speaks as speak() does, handing the audio on in pieces as it is made. espeak-ng's audio runs
// through ffmpeg while both run; edge-tts can only write a file, which is handed on once it is
// written, as is the silent fallback. Once `onAudio` says stop, the programs are stopped.
platform::Status speakInPieces(const TTSService& tts, const SpeechRequest& request,
                               const platform::PieceListener& onAudio);

}  // namespace zorvane
