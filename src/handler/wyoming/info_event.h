#pragma once

#include <string_view>
#include <vector>

#include "handler/wyoming/voices.h"
#include "platform/formats/json_writer.h"
#include "service/stt_service.h"

namespace zorvane {

// What the info event tells, all of it at hand without running a program.
struct InfoFacts {
    RecognitionStatus recognition;
    bool synthesisInstalled;  // a speaking program is there; the silent fallback is none
    std::string_view synthesisEngine;
    std::vector<WyomingVoice> voices;
};

// The languages a model file can recognise: English alone for an English-only model
// ("*.en.bin"), else every language the whisper program knows.
std::vector<std::string_view> modelLanguages(std::string_view modelName);

// The data of the info event that answers describe: one speech-to-text program with the
// configured model, one text-to-speech program with its voices.
platform::Json infoEventData(const InfoFacts& facts);

}  // namespace zorvane
