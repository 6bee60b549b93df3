#pragma once

#include <string>
#include <string_view>

#include "platform/formats/json_writer.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

namespace zorvane {

// The recognition status as the health and status routes show it: "available",
// "binary_available", "binary_path", "default_language", "model_loaded", "model_name",
// "model_path", "supported_languages".
platform::Json recognitionStatusJson(const RecognitionStatus& status);

// The synthesis status: "available", "builtin_voices", "default_voice", "engine" and one flag per
// program, named by programStatusKey.
platform::Json synthesisStatusJson(const SynthesisStatus& status);

// A voice, its members in the fixed order name, display_name, gender, locale.
platform::Json voiceToJson(const TTSVoice& voice);

}  // namespace zorvane
