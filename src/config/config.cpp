#include "config/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/os/cores.h"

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
        .WhisperMaxConcurrency = getEnv("WHISPER_MAX_CONCURRENCY", ""),
        .CorsOrigins = getEnv("ZORVANE_CORS_ORIGINS", ""),
    };
}

platform::Result<unsigned> parseRunLimit(std::string_view text, unsigned cores) {
    if (text.empty()) return 0u;
    if (text == "auto") return std::max(1u, cores / 4);
    unsigned limit = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, limit);
    if (error != std::errc() || stop != end) return platform::fail("not a count of runs");
    return limit;
}

platform::Result<unsigned> whisperRunLimit(const Config& cfg) {
    return parseRunLimit(cfg.WhisperMaxConcurrency, platform::usableCores());
}

}  // namespace zorvane
