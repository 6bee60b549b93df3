#include "service/audio_containers.h"

#include <algorithm>
#include <cstdint>

#include "platform/formats/text.h"

namespace zorvane {
namespace {

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// Whether bytes begin with the 11 set bits every MPEG audio and ADTS frame header begins with.
bool beginsFrameSync(std::string_view bytes) {
    return bytes.size() >= 2 && byteAt(bytes, 0) == 0xFF && (byteAt(bytes, 1) & 0xE0) == 0xE0;
}

// The layer field of a frame header: 0 in ADTS, reserved in MPEG audio.
int frameLayer(std::string_view bytes) { return (byteAt(bytes, 1) >> 1) & 0x3; }

// An MPEG audio frame: a layer, and a version other than the reserved one.
bool beginsMPEGAudioFrame(std::string_view bytes) {
    return beginsFrameSync(bytes) && frameLayer(bytes) != 0 && ((byteAt(bytes, 1) >> 3) & 0x3) != 1;
}

// An ADTS frame of AAC: a 12-bit sync and layer 0.
bool beginsADTSFrame(std::string_view bytes) {
    return beginsFrameSync(bytes) && (byteAt(bytes, 1) & 0xF0) == 0xF0 && frameLayer(bytes) == 0;
}

std::span<const AudioContainer> table() {
    static const AudioContainer rows[] = {
        {
            .format = "wav",
            .extensions = {{.name = "wav", .native = true}, {.name = "wave", .native = true, .listed = false}},
            .mediaTypes = {"audio/wav", "audio/x-wav", "audio/wave", "audio/vnd.wave"},
            .signature = {{.at = 0, .bytes = "RIFF"}, {.at = 8, .bytes = "WAVE"}},
            .demuxers = "wav",
            .speechName = "wav",
            .speechListed = 5,
            .contentType = "audio/wav",
            .encoding = {"-c:a", "pcm_s16le", "-f", "wav"},
            .browsersPlay = true,
        },
        {
            .format = "mp3",
            .extensions = {{.name = "mp3", .native = true}, {.name = "mpeg", .native = true},
                           {.name = "mpga", .native = false}},
            .mediaTypes = {"audio/mpeg", "audio/mp3", "audio/mpga"},
            .signature = {{.at = 0, .bytes = "ID3"}},
            .beginsBareFrame = beginsMPEGAudioFrame,
            .demuxers = "mp3",
            .speechName = "mp3",
            .speechListed = 1,
            .contentType = "audio/mpeg",
            .encoding = {"-c:a", "libmp3lame", "-f", "mp3"},
            .browsersPlay = true,
        },
        {
            .format = "ogg",
            .extensions = {{.name = "ogg", .native = true}, {.name = "opus", .native = true, .listed = false},
                           {.name = "oga", .native = false}},
            .mediaTypes = {"audio/ogg", "audio/opus", "application/ogg"},
            .signature = {{.at = 0, .bytes = "OggS"}},
            .demuxers = "ogg",
            .speechName = "opus",
            .speechListed = 2,
            .contentType = "audio/ogg",
            .encoding = {"-c:a", "libopus", "-f", "ogg"},
            .browsersPlay = true,
        },
        {
            .format = "flac",
            .extensions = {{.name = "flac", .native = true}},
            .mediaTypes = {"audio/flac", "audio/x-flac"},
            .signature = {{.at = 0, .bytes = "fLaC"}},
            .demuxers = "flac",
            .speechName = "flac",
            .speechListed = 4,
            .contentType = "audio/flac",
            .encoding = {"-c:a", "flac", "-f", "flac"},
            .browsersPlay = true,
        },
        {
            .format = "m4a",
            .extensions = {{.name = "m4a", .native = true}, {.name = "aac", .native = true, .listed = false},
                           {.name = "mp4", .native = true}},
            .mediaTypes = {"audio/mp4", "audio/m4a", "audio/x-m4a", "video/mp4", "audio/aac", "audio/x-aac",
                           "audio/aacp", "audio/x-hx-aac-adts"},
            .signature = {{.at = 4, .bytes = "ftyp"}},
            .beginsBareFrame = beginsADTSFrame,
            .demuxers = "mov,aac",
        },
        {
            .format = "webm",
            .extensions = {{.name = "webm", .native = false}, {.name = "weba", .native = false, .listed = false}},
            .mediaTypes = {"audio/webm", "video/webm"},
            .signature = {{.at = 0, .bytes = "\x1A\x45\xDF\xA3"}},  // EBML, as Matroska and WebM begin
            .demuxers = "matroska",
        },
        {
            // AAC frames as ADTS, with no container around them.
            .format = "aac",
            .speechName = "aac",
            .speechListed = 3,
            .contentType = "audio/aac",
            .encoding = {"-c:a", "aac", "-f", "adts"},
            .browsersPlay = true,
        },
        {
            // Raw 16-bit little-endian mono at 24 kHz.
            .format = "pcm",
            .speechName = "pcm",
            .speechListed = 6,
            .contentType = "audio/pcm",
            .encoding = {"-c:a", "pcm_s16le", "-ar", "24000", "-ac", "1", "-f", "s16le"},
        },
    };
    return rows;
}

bool holdsMark(std::string_view bytes, const ByteMark& mark) {
    return bytes.size() >= mark.at + mark.bytes.size() && bytes.substr(mark.at, mark.bytes.size()) == mark.bytes;
}

bool hasExtension(const AudioContainer& container, std::string_view name, UploadRoute route) {
    return std::ranges::any_of(container.extensions, [&](const UploadExtension& e) {
        return e.name == name && (e.native || route == UploadRoute::openAI);
    });
}

const AudioContainer* findRow(auto matches) {
    auto found = std::ranges::find_if(table(), matches);
    return found == table().end() ? nullptr : &*found;
}

}  // namespace

std::string lowerExtensionOf(std::string_view fileName) {
    for (std::size_t i = fileName.size(); i-- > 0 && fileName[i] != '/';)
        if (fileName[i] == '.') return platform::toLowerUnicode(fileName.substr(i));
    return {};
}

const AudioContainer* uploadContainerOfExtension(std::string_view extension, UploadRoute route) {
    std::string lowered = platform::toLowerUnicode(extension);
    return findRow([&](const AudioContainer& c) { return hasExtension(c, lowered, route); });
}

const AudioContainer* uploadContainerOfMediaType(std::string_view type) {
    return findRow([&](const AudioContainer& c) { return std::ranges::find(c.mediaTypes, type) != c.mediaTypes.end(); });
}

const AudioContainer* uploadContainerOfBytes(std::string_view bytes) {
    const AudioContainer* marked = findRow([&](const AudioContainer& c) {
        return !c.signature.empty() && std::ranges::all_of(c.signature, [&](const ByteMark& m) { return holdsMark(bytes, m); });
    });
    if (marked) return marked;
    return findRow([&](const AudioContainer& c) { return c.beginsBareFrame && c.beginsBareFrame(bytes); });
}

std::string storedExtension(std::string_view format) {
    const AudioContainer* container = uploadContainerOfExtension(format, UploadRoute::openAI);
    return "." + std::string(container ? container->format : "wav");
}

bool nativeUploadFormat(std::string_view format) {
    return findRow([&](const AudioContainer& c) {
               return c.format == format && std::ranges::any_of(c.extensions, &UploadExtension::native);
           }) != nullptr;
}

std::string nativeUploadFormatList() {
    std::vector<std::string> names;
    for (const auto& c : table()) {
        if (!nativeUploadFormat(c.format)) continue;
        std::string name(c.format);
        std::ranges::transform(name, name.begin(), [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; });
        names.push_back(std::move(name));
    }
    return platform::joined(names, ", ");
}

std::string openAIUploadExtensionList() {
    std::vector<std::string_view> listed, also;
    for (const auto& c : table())
        for (const auto& e : c.extensions) (e.listed ? listed : also).push_back(e.name);
    std::ranges::sort(listed);
    std::ranges::sort(also);
    return platform::joined(listed, ", ") + " (also " + platform::joined(also, ", ") + ")";
}

std::string uploadDemuxers() {
    std::string list;
    for (const auto& c : table()) {
        if (c.demuxers.empty()) continue;
        if (!list.empty()) list += ',';
        list += c.demuxers;
    }
    return list;
}

const AudioContainer* speechContainerNamed(std::string_view name) {
    if (name.empty()) return nullptr;
    return findRow([&](const AudioContainer& c) { return c.speechName == name; });
}

std::vector<const AudioContainer*> speechContainers() {
    std::vector<const AudioContainer*> spoken;
    for (const auto& c : table())
        if (!c.speechName.empty()) spoken.push_back(&c);
    std::ranges::sort(spoken, {}, &AudioContainer::speechListed);
    return spoken;
}

std::string speechFormatList() {
    std::vector<std::string_view> names;
    for (const AudioContainer* c : speechContainers()) names.push_back(c->speechName);
    return platform::joined(names, ", ");
}

}  // namespace zorvane
