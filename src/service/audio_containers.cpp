#include "service/audio_containers.h"

#include <algorithm>

#include "platform/formats/text.h"

namespace zorvane {
namespace {

std::span<const AudioContainer> table() {
    static const AudioContainer rows[] = {
        {"wav",
         {{"wav", true}, {"wave", true, false}},
         {"audio/wav", "audio/x-wav", "audio/wave", "audio/vnd.wave"},
         "wav", "wav", 5, "audio/wav",
         {"-c:a", "pcm_s16le", "-f", "wav"}},
        {"mp3",
         {{"mp3", true}, {"mpeg", true}, {"mpga", false}},
         {"audio/mpeg", "audio/mp3", "audio/mpga"},
         "mp3", "mp3", 1, "audio/mpeg",
         {"-c:a", "libmp3lame", "-f", "mp3"}},
        {"ogg",
         {{"ogg", true}, {"opus", true, false}, {"oga", false}},
         {"audio/ogg", "audio/opus", "application/ogg"},
         "ogg", "opus", 2, "audio/ogg",
         {"-c:a", "libopus", "-f", "ogg"}},
        {"flac",
         {{"flac", true}},
         {"audio/flac", "audio/x-flac"},
         "flac", "flac", 4, "audio/flac",
         {"-c:a", "flac", "-f", "flac"}},
        {"m4a",
         {{"m4a", true}, {"aac", true, false}, {"mp4", true}},
         {"audio/mp4", "audio/m4a", "audio/x-m4a", "video/mp4", "audio/aac", "audio/x-aac", "audio/aacp",
          "audio/x-hx-aac-adts"},
         "mov,aac", "", 0, "", {}},
        {"webm",
         {{"webm", false}, {"weba", false, false}},
         {"audio/webm", "video/webm"},
         "matroska", "", 0, "", {}},
        // AAC frames as ADTS, with no container around them.
        {"aac", {}, {}, "", "aac", 3, "audio/aac", {"-c:a", "aac", "-f", "adts"}},
        // Raw 16-bit little-endian mono at 24 kHz.
        {"pcm", {}, {}, "", "pcm", 6, "audio/pcm", {"-c:a", "pcm_s16le", "-ar", "24000", "-ac", "1", "-f", "s16le"}},
    };
    return rows;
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

std::string joined(const auto& items) {
    std::string text;
    for (std::string_view item : items) {
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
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
    return joined(names);
}

std::string openAIUploadExtensionList() {
    std::vector<std::string_view> listed, also;
    for (const auto& c : table())
        for (const auto& e : c.extensions) (e.listed ? listed : also).push_back(e.name);
    std::ranges::sort(listed);
    std::ranges::sort(also);
    return joined(listed) + " (also " + joined(also) + ")";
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

std::string speechFormatList() {
    std::vector<const AudioContainer*> spoken;
    for (const auto& c : table())
        if (!c.speechName.empty()) spoken.push_back(&c);
    std::ranges::sort(spoken, {}, &AudioContainer::speechListed);
    std::vector<std::string_view> names;
    for (const AudioContainer* c : spoken) names.push_back(c->speechName);
    return joined(names);
}

}  // namespace zorvane
