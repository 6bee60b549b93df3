#pragma once

#include <string>

#include "service/stt_service.h"
#include "service/whisper_json.h"

namespace zorvane {

// The txt, srt or vtt file the whisper program writes for `result`, byte for byte (the text
// trimmed, as the program's is when read back).
std::string transcriptFile(TranscriptKind kind, const WhisperResult& result);

}  // namespace zorvane
