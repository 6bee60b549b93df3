#include <vector>

#include "handler/json_reply.h"
#include "handler/openai_handler.h"
#include "handler/openai_reply.h"

namespace zorvane {
namespace {

using platform::Json;

// The names clients pick from, and the configured model file's own name.
std::vector<std::string> modelIds(const STTService& stt) {
    return {"whisper-1", "tts-1", "tts-1-hd", std::string(stt.GetStatus().find("model_name")->text())};
}

Json modelObject(std::string id) {
    return Json::object().set("id", std::move(id)).set("object", "model").set("created", 0).set("owned_by", "zorvane");
}

}  // namespace

void OpenAIHandler::handleModels(platform::Request&, platform::Response& w) const {
    std::vector<Json> data;
    for (auto& id : modelIds(*stt)) data.push_back(modelObject(std::move(id)));
    writeJSON(w, 200, Json::object().set("object", "list").set("data", std::move(data)));
}

void OpenAIHandler::handleModel(platform::Request& r, platform::Response& w) const {
    std::string id = r.path().substr(std::string_view("/v1/models/").size());
    for (auto& known : modelIds(*stt))
        if (known == id) return writeJSON(w, 200, modelObject(std::move(known)));
    writeOpenAIError(w, 404, "The model '" + id + "' does not exist", "model", "model_not_found");
}

}  // namespace zorvane
