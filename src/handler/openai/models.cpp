#include <vector>

#include "handler/common/json_reply.h"
#include "handler/openai/errors.h"
#include "handler/openai/openai_handler.h"

namespace zorvane {
namespace {

using platform::Json;

Json modelObject(const OpenAIModel& model) {
    return Json::objectSortedByKey()
        .set("id", model.id)
        .set("object", "model")
        .set("created", model.created)
        .set("owned_by", "zorvane");
}

}  // namespace

// The names clients pick from, made when the service started, and the configured model file
// as of its last change.
std::vector<OpenAIModel> OpenAIHandler::models() const {
    std::vector<OpenAIModel> list;
    for (std::string_view alias :
         {"whisper-1", "gpt-4o-transcribe", "gpt-4o-mini-transcribe", "tts-1", "tts-1-hd", "gpt-4o-mini-tts"})
        list.push_back({std::string(alias), startedAt});
    list.push_back({stt->ModelName(), stt->ModelModifiedAt().value_or(startedAt)});
    return list;
}

void OpenAIHandler::handleModels(platform::Request&, platform::Response& w) const {
    std::vector<Json> data;
    for (const auto& model : models()) data.push_back(modelObject(model));
    writeJSON(w, 200, Json::objectSortedByKey().set("object", "list").set("data", std::move(data)));
}

void OpenAIHandler::handleModel(platform::Request& r, platform::Response& w) const {
    std::string id = r.path().substr(std::string_view("/v1/models/").size());
    for (const auto& model : models())
        if (model.id == id) return writeJSON(w, 200, modelObject(model));
    writeOpenAIError(w, 404, "The model '" + id + "' does not exist", "model", "model_not_found");
}

}  // namespace zorvane
