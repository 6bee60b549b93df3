#include "handler/openai_upload_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "handler/stt_handler.h"
#include "platform/formats/media_type.h"

namespace zorvane {
namespace {

struct Alias {
    std::string_view name;
    std::string_view format;
};

// Beside the extensions the native route knows.
constexpr std::array<Alias, 4> extraExtensions = {{
    {".mpga", "mp3"},
    {".oga", "ogg"},
    {".webm", "webm"},
    {".weba", "webm"},
}};

constexpr std::array<Alias, 22> mediaTypes = {{
    {"audio/wav", "wav"},       {"audio/x-wav", "wav"},      {"audio/wave", "wav"},      {"audio/vnd.wave", "wav"},
    {"audio/mpeg", "mp3"},      {"audio/mp3", "mp3"},        {"audio/mpga", "mp3"},      {"audio/ogg", "ogg"},
    {"audio/opus", "ogg"},      {"application/ogg", "ogg"},  {"audio/webm", "webm"},     {"video/webm", "webm"},
    {"audio/flac", "flac"},     {"audio/x-flac", "flac"},    {"audio/mp4", "m4a"},       {"audio/m4a", "m4a"},
    {"audio/x-m4a", "m4a"},     {"video/mp4", "m4a"},        {"audio/aac", "m4a"},       {"audio/x-aac", "m4a"},
    {"audio/aacp", "m4a"},      {"audio/x-hx-aac-adts", "m4a"},
}};

std::string lookUp(std::span<const Alias> table, std::string_view name) {
    auto found = std::ranges::find(table, name, &Alias::name);
    return found == table.end() ? std::string() : std::string(found->format);
}

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

}  // namespace

std::string uploadFormatOfName(std::string_view fileName) {
    std::string format = inferFormat(fileName);
    if (isSupportedFormat(format)) return format;
    return lookUp(extraExtensions, format);
}

std::string uploadFormatOfMediaType(std::string_view contentType) {
    auto parsed = platform::parseMediaType(contentType);
    if (!parsed) return {};
    return lookUp(mediaTypes, parsed->type);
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
