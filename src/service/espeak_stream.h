#pragma once

#include <string>

#include "platform/error.h"
#include "platform/os/files.h"
#include "service/speech.h"

namespace zorvane {

// Speaks `request` with espeak-ng in `voice`, handing the audio on as it is made: espeak-ng
// writes to a pipe that ffmpeg reads when the format or speed asks for ffmpeg, and its own WAV
// otherwise. Once `onAudio` says stop, the programs are stopped.
platform::Status speakWithEspeak(const SpeechRequest& request, const std::string& voice,
                                 const platform::PieceListener& onAudio);

}  // namespace zorvane
