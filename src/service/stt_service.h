#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "platform/formats/json.h"

namespace zorvane {

// "zh", "en", "ja", "ko", "auto", in this order.
extern const std::vector<std::string> SupportedLanguages;

// The recognition engine: audio bytes → ffmpeg (to 16 kHz mono WAV) → the whisper program → text.
// Every call works on its own temporary files under /tmp and removes them before it returns.
class STTService {
public:
    STTService(std::string whisperBinary, std::string whisperModel, std::string language)
        : whisperBinary(std::move(whisperBinary)), whisperModel(std::move(whisperModel)),
          language(std::move(language)) {}

    // Whether a file status can be had for the whisper program's path.
    bool IsAvailable() const;
    // The transcript, trimmed of white space. `language` empty means the configured default.
    platform::Result<std::string> Transcribe(std::string_view audioData, const std::string& format,
                                             const std::string& language) const;
    // The eight-member recognition status.
    platform::Json GetStatus() const;

    static std::string normalizeExt(std::string_view format);
    static platform::Status convertToWav(const std::string& inputPath, const std::string& outputPath);
    static bool isSupportedLanguage(std::string_view lang);

private:
    std::string whisperBinary;
    std::string whisperModel;
    std::string language;
};

STTService NewSTTService(const Config& cfg);

}  // namespace zorvane
