#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/formats/json.h"
#include "platform/os/process.h"

namespace zorvane {

struct TTSVoice {
    std::string Name;
    std::string DisplayName;
    std::string Gender;
    std::string Locale;
};

// The three voices offered when edge-tts cannot list its own.
extern const std::vector<TTSVoice> BuiltinVoices;

struct SynthesisResult {
    std::string audioData;
    std::string format;  // "mp3" or "wav"; empty on failure
};

// The program a synthesis would use now.
enum class SynthesisEngine { edgeTTS, espeak, fallback };

// The synthesis engine: edge-tts (MP3), else espeak-ng (WAV), else one second of silence.
// It keeps nothing between calls; which programs are installed is looked up at every call.
class TTSService {
public:
    bool IsAvailable() const;
    platform::Result<SynthesisResult> Synthesize(const std::string& text, const std::string& voice,
                                                 const std::string& rate) const;

    // The voices edge-tts lists, else BuiltinVoices. Never empty, never fails.
    std::vector<TTSVoice> GetVoices() const;
    // {"available", "builtin_voices", "default_voice", "edge_tts", "engine", "espeak_ng"}
    platform::Json GetEngineStatus() const;

    // Looked up anew at every call: edge-tts, else espeak-ng, else the silent WAV.
    SynthesisEngine chooseEngine() const;
    bool edgeTTSAvailable() const;
    bool espeakAvailable() const;
    platform::Result<SynthesisResult> synthesizeEdgeTTS(const std::string& text, std::string voice,
                                                        std::string rate) const;
    platform::Result<SynthesisResult> synthesizeEspeak(const std::string& text, std::string voice) const;
    // espeak-ng's command line for `text` in `voice`, writing WAV to `outputPath`, or to its
    // standard output when that is empty; a voice that is not a name fails as synthesizeEspeak does.
    static platform::Result<platform::Command> espeakCommand(const std::string& text, std::string voice,
                                                             const std::string& outputPath);
    // A failed espeak-ng run as synthesizeEspeak tells it, with what the program printed.
    static platform::Error espeakFailure(platform::Error cause, std::string_view output);
    platform::Result<SynthesisResult> synthesizeFallback() const;
    static std::vector<TTSVoice> parseEdgeTTSVoices(std::string_view output);
};

// Whether `voice` is a name and nothing else: it holds no "/", "\" or "..", and begins with
// neither "." nor "-". A program given anything else may read it as a path or an option, so
// such a voice never reaches one; it fails as a voice the engine does not know. Empty passes.
bool isVoiceName(std::string_view voice);

// A voice as JSON, its members in the fixed order name, display_name, gender, locale.
platform::Json voiceToJson(const TTSVoice& voice);

void writeUint16LE(std::uint8_t* buf, std::uint16_t v);
void writeUint32LE(std::uint8_t* buf, std::uint32_t v);

}  // namespace zorvane
