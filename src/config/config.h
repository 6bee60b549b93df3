#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zorvane {

// The whole configuration, read once from the environment at start-up.
struct Config {
    std::string Port;
    std::string WhisperBinary;
    std::string WhisperModel;
    std::string WhisperLanguage;
    std::int64_t MaxAudioSize = 0;  // the body cap of an upload; not configurable
    std::string TempDir = "/tmp";   // where calls keep their temporary files; not configurable
    std::string APIKey;             // when not empty, the /v1/ routes ask for it; never logged
    std::string WhisperMaxConcurrency;  // as given; whisperRunSetting says what it means
    std::string WhisperMaxWaiting;      // as given; whisperRunSetting says what it means
    std::string TTSMaxConcurrency;      // as given; synthesisRunSetting says what it means
    std::string TTSMaxWaiting;          // as given; synthesisRunSetting says what it means
    std::string CorsOrigins;            // as given; the /v1/ routes' CORS policy reads it
    std::string ReadTimeout;            // as given; parseTimeLimit says what these three mean
    std::string WriteTimeout;
    std::string IdleTimeout;
    std::string WyomingPort;            // as given; parseWyomingPort says what it means
    std::string WhisperEngine;          // as given; parseWhisperEngine says what it means
    std::string WhisperKeepLoaded;      // as given; parseKeepLoaded says what it means
    std::string WhisperThreads;         // as given; parseThreads says what it means
};

// The variable that holds the API key, the one secret of the configuration: Load reads it, and
// then it is kept from every program the service starts.
inline constexpr const char* apiKeyVariable = "ZORVANE_API_KEY";

// The variables whose names the start-up report gives beside a value it cannot use.
inline constexpr const char* whisperMaxConcurrencyVariable = "WHISPER_MAX_CONCURRENCY";
inline constexpr const char* whisperMaxWaitingVariable = "WHISPER_MAX_WAITING";
inline constexpr const char* ttsMaxConcurrencyVariable = "TTS_MAX_CONCURRENCY";
inline constexpr const char* ttsMaxWaitingVariable = "TTS_MAX_WAITING";
inline constexpr const char* readTimeoutVariable = "ZORVANE_READ_TIMEOUT";
inline constexpr const char* writeTimeoutVariable = "ZORVANE_WRITE_TIMEOUT";
inline constexpr const char* idleTimeoutVariable = "ZORVANE_IDLE_TIMEOUT";
inline constexpr const char* wyomingPortVariable = "ZORVANE_WYOMING_PORT";
inline constexpr const char* whisperEngineVariable = "WHISPER_ENGINE";
inline constexpr const char* whisperKeepLoadedVariable = "WHISPER_KEEP_LOADED";
inline constexpr const char* whisperThreadsVariable = "WHISPER_THREADS";

// The variable's value, or `fallback` when it is unset or empty.
std::string getEnv(const char* key, const std::string& fallback);

// A new record from the variables; the caller keeps it for the life of the process.
Config Load();

// How many runs a limit setting lets run at once, 0 meaning no limit: empty or "0" is no limit,
// a decimal number is that number, "auto" is `autoLimit`. Anything else is an error, which
// callers treat as no limit.
platform::Result<unsigned> parseRunLimit(std::string_view text, unsigned autoLimit);
inline constexpr std::string_view autoRunLimit = "auto";

// What "auto" means for whisper runs: a quarter of `cores` rounded to the nearest whole number
// (at least 1), since each run keeps four threads busy.
unsigned quarterOfCores(unsigned cores);

// How many callers a waiting setting lets wait for a run under a limit of `runLimit` runs:
// empty is defaultWaitingLimit, a decimal number is that number ("0": none wait). Anything else
// is an error, which callers treat as the default.
platform::Result<unsigned> parseWaitingLimit(std::string_view text, unsigned runLimit);

// 16 waiting per run.
unsigned defaultWaitingLimit(unsigned runLimit);

// The pair of variables that bound one engine's runs, as given, with what "auto" means on the
// cores this process may use.
struct RunLimitSetting {
    std::string_view concurrencyVariable;
    std::string_view concurrency;
    std::string_view waitingVariable;
    std::string_view waiting;
    unsigned autoLimit;
};

// WHISPER_MAX_CONCURRENCY and WHISPER_MAX_WAITING; "auto" is quarterOfCores.
RunLimitSetting whisperRunSetting(const Config& cfg);
// TTS_MAX_CONCURRENCY and TTS_MAX_WAITING; "auto" is every usable core.
RunLimitSetting synthesisRunSetting(const Config& cfg);

// parseRunLimit of the setting's concurrency.
platform::Result<unsigned> runLimit(const RunLimitSetting& setting);
// parseWaitingLimit of the setting's waiting under `runLimit`.
platform::Result<unsigned> waitingLimit(const RunLimitSetting& setting, unsigned runLimit);

// What an engine runs under: the setting's limit and bound on waiting, a value that means nothing
// taken as no limit, or as the default bound.
struct RunBounds {
    unsigned runs;
    unsigned waiting;
};
RunBounds runBounds(const RunLimitSetting& setting);

// How long a connection may make no progress while a request comes in, while a reply goes
// out, and between requests.
inline constexpr std::chrono::seconds defaultReadTimeLimit{60};
inline constexpr std::chrono::seconds defaultWriteTimeLimit{60};
inline constexpr std::chrono::seconds defaultIdleTimeLimit{75};

// A connection time limit: empty is `fallback`, a decimal number that many seconds ("0": no
// limit). Anything else, a fraction too, is an error, which callers treat as `fallback`.
platform::Result<std::chrono::seconds> parseTimeLimit(std::string_view text, std::chrono::seconds fallback);

// The port of the Wyoming listener: empty is none (no listener), decimal digits naming a port from
// 1 to 65535 that port. Anything else is an error, which callers treat as none.
platform::Result<std::optional<std::uint16_t>> parseWyomingPort(std::string_view text);

// How transcriptions reach the whisper model: a run of the whisper program each, or the library
// in this process with the model loaded once.
enum class WhisperEngine { program, library };

// Empty or "program" is the program, "library" the library; anything else is an error, which
// callers treat as the program.
platform::Result<WhisperEngine> parseWhisperEngine(std::string_view text);

// How long the resident engine keeps a model no run uses: empty is for ever, else a whole number
// of seconds, at least 1. Anything else is an error, which callers treat as for ever.
platform::Result<std::optional<std::chrono::seconds>> parseKeepLoaded(std::string_view text);

// The threads of one whisper run: empty is none given (the rule of threadsPerRun), else a whole
// number from 1. Anything else is an error, which callers treat as none given.
platform::Result<std::optional<unsigned>> parseThreads(std::string_view text);

// The threads each whisper run gets under a limit of `runLimit` runs at once when none are given:
// the cores this process may use shared among the runs, rounded up so that no core is left idle
// while every run is busy (threads waiting for work do not spin, so a few too many cost little),
// at most the whisper program's own choice of 4.
unsigned threadsPerRun(unsigned runLimit, unsigned cores);

}  // namespace zorvane
