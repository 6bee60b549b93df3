#include "config/config.h"

#include <cstdlib>

namespace zorvane {

std::string getEnv(const char* key, const std::string& fallback) {
    const char* value = std::getenv(key);
    if (value == nullptr || *value == '\0') return fallback;
    return value;
}

Config Load() {
    return Config{
        .Port = getEnv("PORT", "8093"),
        .WhisperBinary = getEnv("WHISPER_BINARY", "./whisper.cpp/main"),
        .WhisperModel = getEnv("WHISPER_MODEL", "./whisper.cpp/models/ggml-small.bin"),
        .WhisperLanguage = getEnv("WHISPER_LANGUAGE", "zh"),
        .MaxAudioSize = 10485760,
        .APIKey = getEnv("ZORVANE_API_KEY", ""),
    };
}

}  // namespace zorvane
