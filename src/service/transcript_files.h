#pragma once

#include <cstdint>
#include <string>

#include "service/stt_service.h"
#include "service/whisper_json.h"

namespace zorvane {

// The txt, srt or vtt file the whisper program writes for `result`, byte for byte (the text
// trimmed, as the program's is when read back).
std::string transcriptFile(TranscriptKind kind, const WhisperResult& result);

// A cue time as subtitles write it, "00:01:02.345", with `separator` before the milliseconds
// (',' in srt, '.' in vtt).
std::string cueTimeText(std::int64_t milliseconds, char separator);

}  // namespace zorvane
