#include "handler/native/engine_status_json.h"

#include <vector>

#include "handler/common/program_status_key.h"

namespace zorvane {

platform::Json recognitionStatusJson(const RecognitionStatus& status) {
    std::vector<platform::Json> languages(SupportedLanguages.begin(), SupportedLanguages.end());
    return platform::Json::objectSortedByKey()
        .set("available", status.available())
        .set("binary_available", status.binaryAvailable)
        .set("model_loaded", status.modelLoaded)
        .set("binary_path", status.binaryPath)
        .set("model_path", status.modelPath)
        .set("model_name", status.modelName)
        .set("default_language", status.defaultLanguage)
        .set("supported_languages", std::move(languages));
}

platform::Json synthesisStatusJson(const SynthesisStatus& status) {
    auto json = platform::Json::objectSortedByKey();
    json.set("available", status.available())
        .set("default_voice", status.defaultVoice)
        .set("builtin_voices", status.builtinVoices)
        .set("engine", status.engine);
    for (const auto& program : status.programs) json.set(programStatusKey(program.name), program.installed);
    return json;
}

platform::Json voiceToJson(const TTSVoice& voice) {
    auto json = platform::Json::objectInAddedOrder();
    json.set("name", voice.Name);
    json.set("display_name", voice.DisplayName);
    json.set("gender", voice.Gender);
    json.set("locale", voice.Locale);
    return json;
}

}  // namespace zorvane
