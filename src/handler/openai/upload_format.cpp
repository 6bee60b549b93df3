#include "handler/openai/upload_format.h"

#include "platform/formats/media_type.h"
#include "service/audio_containers.h"

namespace zorvane {
namespace {

std::string formatOf(const AudioContainer* container) { return container ? std::string(container->format) : ""; }

}  // namespace

std::string uploadFormatOfName(std::string_view fileName) {
    std::string extension = lowerExtensionOf(fileName);
    if (extension.empty()) return {};
    return formatOf(uploadContainerOfExtension(extension.substr(1), UploadRoute::openAI));
}

std::string uploadFormatOfMediaType(std::string_view contentType) {
    auto parsed = platform::parseMediaType(contentType);
    if (!parsed) return {};
    return formatOf(uploadContainerOfMediaType(parsed->type));
}

std::string uploadFormatOfBytes(std::string_view bytes) { return formatOf(uploadContainerOfBytes(bytes)); }

std::string openAIUploadFormat(const platform::FilePart& part) {
    if (std::string format = uploadFormatOfName(part.fileName); !format.empty()) return format;
    if (std::string format = uploadFormatOfMediaType(part.contentType); !format.empty()) return format;
    return uploadFormatOfBytes(part.content);
}

}  // namespace zorvane
