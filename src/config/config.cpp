#include "config/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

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
        .APIKey = getEnv(apiKeyVariable, ""),
        .WhisperMaxConcurrency = getEnv(whisperMaxConcurrencyVariable, ""),
        .WhisperMaxWaiting = getEnv(whisperMaxWaitingVariable, ""),
        .TTSMaxConcurrency = getEnv(ttsMaxConcurrencyVariable, ""),
        .TTSMaxWaiting = getEnv(ttsMaxWaitingVariable, ""),
        .CorsOrigins = getEnv("ZORVANE_CORS_ORIGINS", ""),
        .ReadTimeout = getEnv(readTimeoutVariable, ""),
        .WriteTimeout = getEnv(writeTimeoutVariable, ""),
        .IdleTimeout = getEnv(idleTimeoutVariable, ""),
        .WyomingPort = getEnv(wyomingPortVariable, ""),
        .WhisperEngine = getEnv(whisperEngineVariable, ""),
        .WhisperKeepLoaded = getEnv(whisperKeepLoadedVariable, ""),
        .WhisperThreads = getEnv(whisperThreadsVariable, ""),
    };
}

namespace {

// Decimal digits only, no sign or space.
platform::Result<unsigned> parseCount(std::string_view text) {
    unsigned count = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, count);
    if (error != std::errc() || stop != end) return platform::fail("not a count");
    return count;
}

}  // namespace

platform::Result<unsigned> parseRunLimit(std::string_view text, unsigned autoLimit) {
    if (text.empty()) return 0u;
    if (text == autoRunLimit) return autoLimit;
    return parseCount(text);
}

unsigned quarterOfCores(unsigned cores) { return std::max(1u, (cores + 2) / 4); }

unsigned defaultWaitingLimit(unsigned runLimit) {
    constexpr unsigned perRun = 16;
    constexpr unsigned most = std::numeric_limits<unsigned>::max();
    return runLimit > most / perRun ? most : runLimit * perRun;
}

platform::Result<unsigned> parseWaitingLimit(std::string_view text, unsigned runLimit) {
    if (text.empty()) return defaultWaitingLimit(runLimit);
    return parseCount(text);
}

RunLimitSetting whisperRunSetting(const Config& cfg) {
    return {.concurrencyVariable = whisperMaxConcurrencyVariable,
            .concurrency = cfg.WhisperMaxConcurrency,
            .waitingVariable = whisperMaxWaitingVariable,
            .waiting = cfg.WhisperMaxWaiting,
            .autoLimit = quarterOfCores(platform::usableCores())};
}

RunLimitSetting synthesisRunSetting(const Config& cfg) {
    return {.concurrencyVariable = ttsMaxConcurrencyVariable,
            .concurrency = cfg.TTSMaxConcurrency,
            .waitingVariable = ttsMaxWaitingVariable,
            .waiting = cfg.TTSMaxWaiting,
            .autoLimit = platform::usableCores()};
}

platform::Result<unsigned> runLimit(const RunLimitSetting& setting) {
    return parseRunLimit(setting.concurrency, setting.autoLimit);
}

platform::Result<unsigned> waitingLimit(const RunLimitSetting& setting, unsigned runLimit) {
    return parseWaitingLimit(setting.waiting, runLimit);
}

RunBounds runBounds(const RunLimitSetting& setting) {
    unsigned runs = runLimit(setting).value_or(0);
    return {.runs = runs, .waiting = waitingLimit(setting, runs).value_or(defaultWaitingLimit(runs))};
}

platform::Result<std::chrono::seconds> parseTimeLimit(std::string_view text, std::chrono::seconds fallback) {
    if (text.empty()) return fallback;
    auto seconds = parseCount(text);
    if (!seconds) return platform::fail(std::move(seconds.error()));
    return std::chrono::seconds(*seconds);
}

platform::Result<std::optional<std::uint16_t>> parseWyomingPort(std::string_view text) {
    if (text.empty()) return std::optional<std::uint16_t>();
    auto port = parseCount(text);
    if (!port || *port == 0 || *port > std::numeric_limits<std::uint16_t>::max())
        return platform::fail("not a port from 1 to 65535");
    return std::optional<std::uint16_t>(*port);
}

platform::Result<WhisperEngine> parseWhisperEngine(std::string_view text) {
    if (text.empty() || text == "program") return WhisperEngine::program;
    if (text == "library") return WhisperEngine::library;
    return platform::fail("neither program nor library");
}

platform::Result<std::optional<std::chrono::seconds>> parseKeepLoaded(std::string_view text) {
    if (text.empty()) return std::optional<std::chrono::seconds>();
    auto seconds = parseCount(text);
    if (!seconds || *seconds == 0) return platform::fail("not a whole number of seconds from 1");
    return std::optional<std::chrono::seconds>(*seconds);
}

platform::Result<std::optional<unsigned>> parseThreads(std::string_view text) {
    if (text.empty()) return std::optional<unsigned>();
    auto threads = parseCount(text);
    if (!threads || *threads == 0) return platform::fail("not a whole number from 1");
    return std::optional<unsigned>(*threads);
}

unsigned threadsPerRun(unsigned runLimit, unsigned cores) {
    constexpr unsigned programChoice = 4;
    unsigned runs = std::max(runLimit, 1u);
    return std::clamp((cores + runs - 1) / runs, 1u, programChoice);
}

}  // namespace zorvane
