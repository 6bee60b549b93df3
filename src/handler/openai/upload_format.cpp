#include "handler/openai/upload_format.h"

#include <cstdint>

#include "platform/formats/media_type.h"
#include "service/audio_containers.h"

namespace zorvane {
namespace {

std::string formatOf(const AudioContainer* container) { return container ? std::string(container->format) : ""; }

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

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

std::string uploadFormatOfBytes(std::string_view bytes) {
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WAVE") return "wav";
    if (bytes.starts_with("ID3")) return "mp3";
    if (bytes.starts_with("OggS")) return "ogg";
    if (bytes.starts_with("fLaC")) return "flac";
    if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") return "m4a";
    if (bytes.starts_with("\x1A\x45\xDF\xA3")) return "webm";  // EBML, as Matroska and WebM begin
    if (bytes.size() >= 2 && byteAt(bytes, 0) == 0xFF && (byteAt(bytes, 1) & 0xE0) == 0xE0) {
        int layer = (byteAt(bytes, 1) >> 1) & 0x3;
        int version = (byteAt(bytes, 1) >> 3) & 0x3;
        if (layer == 0 && (byteAt(bytes, 1) & 0xF0) == 0xF0) return "m4a";  // ADTS: AAC frames
        if (layer != 0 && version != 1) return "mp3";                       // an MPEG audio frame
    }
    return {};
}

std::string openAIUploadFormat(const platform::FilePart& part) {
    if (std::string format = uploadFormatOfName(part.fileName); !format.empty()) return format;
    if (std::string format = uploadFormatOfMediaType(part.contentType); !format.empty()) return format;
    return uploadFormatOfBytes(part.content);
}

}  // namespace zorvane
