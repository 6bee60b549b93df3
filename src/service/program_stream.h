#pragma once

#include <string_view>

#include "platform/os/files.h"
#include "platform/os/process.h"
#include "service/audio_containers.h"

namespace zorvane {

// Runs `program`, which writes audio in the format token `from` to its standard output, and
// hands the audio on in the speech container `to` at `speed` as it is made: piped into ffmpeg
// when `to` or `speed` asks for ffmpeg, else as the program writes it. Once `onAudio` says stop,
// the programs are stopped. The result keeps what the programs printed on their standard error.
platform::RunResult streamProgramOutput(platform::Command program, std::string_view from, const AudioContainer& to,
                                        double speed, const platform::PieceListener& onAudio);

}  // namespace zorvane
