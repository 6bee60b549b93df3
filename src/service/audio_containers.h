#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// A file name extension an upload may carry, without its dot and in lower case.
struct UploadExtension {
    std::string_view name;
    bool native;        // the native route takes it; every one is taken on the compatible routes
    bool listed = true; // named in the compatible routes' list, else in its "also" part
};

// Bytes at a fixed place from the start of a file.
struct ByteMark {
    std::size_t at;
    std::string_view bytes;
};

// One audio container: how uploads in it are named, told and read, and how speech is written in it.
struct AudioContainer {
    // The format token of uploads in it, also the extension they are stored with; for a
    // container only spoken in, its speech name.
    std::string_view format;
    std::vector<UploadExtension> extensions = {};   // empty: not an upload
    std::vector<std::string_view> mediaTypes = {};  // the Content-Types of uploads in it
    // What an upload in it begins with: every one of these marks; empty: nothing that tells it.
    std::vector<ByteMark> signature = {};
    // Whether bytes begin a bare frame of audio it also takes, with no container around it. A
    // frame's sync is only a few bits, so it is tried once no container's signature matched.
    bool (*beginsBareFrame)(std::string_view bytes) = nullptr;
    std::string_view demuxers = {};          // ffmpeg's demuxers that read it, comma-separated
    std::string_view speechName = {};        // the name a speech reply asks for it by; empty: none
    int speechListed = 0;                    // its place in the speech formats' list
    std::string_view contentType = {};       // of a speech reply in it
    std::vector<std::string> encoding = {};  // ffmpeg's output options that write it
    // Whether a browser plays a speech reply in it; raw PCM tells neither its rate nor its channels.
    bool browsersPlay = false;
};

// The routes uploads come in on.
enum class UploadRoute { native, openAI };

// The lower-cased extension of a file name, with its dot: from the last "." after the last
// "/"; empty when there is none.
std::string lowerExtensionOf(std::string_view fileName);
// The upload format whose extension `extension` is (without its dot, in any case) on `route`,
// or nothing.
const AudioContainer* uploadContainerOfExtension(std::string_view extension, UploadRoute route);
// The upload format a Content-Type's type names, in lower case, or nothing.
const AudioContainer* uploadContainerOfMediaType(std::string_view type);
// The upload format a file's first bytes announce, or nothing.
const AudioContainer* uploadContainerOfBytes(std::string_view bytes);

// The extension an upload of the format token `format` (in any case, or one of its
// extensions) is stored with; ".wav" for any other.
std::string storedExtension(std::string_view format);
// Whether the native route takes uploads of the format token `format`.
bool nativeUploadFormat(std::string_view format);
// The native route's formats, upper case: "WAV, MP3, ...".
std::string nativeUploadFormatList();
// The compatible routes' extensions, in alphabetical order: "flac, m4a, ... (also aac, ...)".
std::string openAIUploadExtensionList();
// ffmpeg's demuxers for every upload format, comma-separated.
std::string uploadDemuxers();

// The container a speech reply named `name` is written in, or nothing.
const AudioContainer* speechContainerNamed(std::string_view name);
// The containers speech is written in, in the order of their list.
std::vector<const AudioContainer*> speechContainers();
// Their speech names: "mp3, opus, ...".
std::string speechFormatList();

}  // namespace zorvane
