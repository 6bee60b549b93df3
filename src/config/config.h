#pragma once

#include <cstdint>
#include <string>

namespace zorvane {

// The whole configuration, read once from the environment at start-up.
struct Config {
    std::string Port;
    std::string WhisperBinary;
    std::string WhisperModel;
    std::string WhisperLanguage;
    std::int64_t MaxAudioSize = 0;  // the body cap of an upload; not configurable
    std::string APIKey;             // when not empty, the /v1/ routes ask for it; never logged
};

// The variable's value, or `fallback` when it is unset or empty.
std::string getEnv(const char* key, const std::string& fallback);

// A new record from the four variables and the optional ZORVANE_API_KEY; the caller keeps it for the life of the process.
Config Load();

}  // namespace zorvane
