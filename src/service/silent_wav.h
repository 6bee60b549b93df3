#pragma once

#include "service/tts_service.h"

namespace zorvane {

// One second of silence as canonical 16 kHz mono 16-bit PCM WAV: what the synthesis engine
// gives when none of its programs is installed.
SynthesisResult silentWav();

}  // namespace zorvane
