#include "handler/wyoming/info_event.h"

#include <utility>

#include "service/whisper_languages.h"

namespace zorvane {
namespace {

using platform::Json;

Json attribution(std::string_view name, std::string_view url) {
    return Json::objectInAddedOrder().set("name", name).set("url", url);
}

// The members every program, model and voice has.
Json artifact(std::string_view name, Json madeBy, bool installed, std::string_view description, Json version) {
    return Json::objectInAddedOrder()
        .set("name", name)
        .set("attribution", std::move(madeBy))
        .set("installed", installed)
        .set("description", description)
        .set("version", std::move(version));
}

Json ours(std::string_view description, bool installed) {
    return artifact("zorvane", attribution("Zorvane", ""), installed, description, ZORVANE_VERSION);
}

Json languageList(const std::vector<std::string_view>& languages) {
    std::vector<Json> list(languages.begin(), languages.end());
    return list;
}

Json recognitionProgram(const RecognitionStatus& recognition) {
    Json model = artifact(recognition.modelName, attribution("OpenAI Whisper", "https://github.com/openai/whisper"),
                          recognition.modelLoaded, "whisper.cpp model " + recognition.modelName, nullptr);
    model.set("languages", languageList(modelLanguages(recognition.modelName)));
    return ours("Speech to text with whisper.cpp", recognition.available())
        .set("models", std::vector<Json>{std::move(model)})
        .set("supports_transcript_streaming", true);
}

Json voiceJson(const WyomingVoice& voice, std::string_view engine) {
    return artifact(voice.name, attribution(engine, ""), true, voice.description, nullptr)
        .set("languages", std::vector<Json>{voice.language})
        .set("speakers", nullptr);
}

Json synthesisProgram(const InfoFacts& facts) {
    std::vector<Json> voices;
    for (const WyomingVoice& voice : facts.voices) voices.push_back(voiceJson(voice, facts.synthesisEngine));
    return ours("Text to speech with " + std::string(facts.synthesisEngine), facts.synthesisInstalled)
        .set("voices", std::move(voices))
        .set("supports_synthesize_streaming", true);
}

}  // namespace

std::vector<std::string_view> modelLanguages(std::string_view modelName) {
    if (modelName.ends_with(".en.bin")) return {"en"};
    std::vector<std::string_view> languages;
    for (const WhisperLanguage& language : WhisperLanguages) languages.push_back(language.code);
    return languages;
}

Json infoEventData(const InfoFacts& facts) {
    return Json::objectInAddedOrder()
        .set("asr", std::vector<Json>{recognitionProgram(facts.recognition)})
        .set("tts", std::vector<Json>{synthesisProgram(facts)})
        .set("handle", std::vector<Json>{})
        .set("intent", std::vector<Json>{})
        .set("wake", std::vector<Json>{});
}

}  // namespace zorvane
