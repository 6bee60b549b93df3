// The voice listing edge-tts prints, and the voice list reply built from it.
#include <boost/json.hpp>
#include <string>

#include "fuzz_check.h"
#include "handler/native/engine_status_json.h"
#include "service/tts_voices.h"

namespace {

using namespace zorvane;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::size_t linesNaming(std::string_view output, std::string_view locale) {
    std::size_t count = 0;
    for (std::size_t start = 0; start <= output.size();) {
        std::size_t end = std::min(output.find('\n', start), output.size());
        if (output.substr(start, end - start).find(locale) != std::string_view::npos) ++count;
        start = end + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view output = inputText(data, size);
    std::vector<TTSVoice> voices = parseEdgeTTSVoices(output);
    require(voices.size() <= linesNaming(output, "zh-CN"), "at most one voice per line naming zh-CN");
    for (const TTSVoice& voice : voices) {
        require(!voice.Name.empty(), "every voice has a name");
        require(voice.Name.find_first_of(",\n") == std::string::npos, "a name is one field of one line");
        require(!isSpace(voice.Name.front()) && !isSpace(voice.Name.back()), "a name is trimmed");
        require(output.find(voice.Name) != std::string_view::npos, "a name comes from the listing");
        require(voice.DisplayName == voice.Name && voice.Locale == "zh-CN", "display name and locale are fixed");
        require(voice.Gender.empty() || (!isSpace(voice.Gender.front()) && !isSpace(voice.Gender.back())),
                "a gender is trimmed");

        // The reply carries each voice as JSON that any strict reader accepts.
        boost::system::error_code ec;
        boost::json::value json = boost::json::parse(voiceToJson(voice).encode(), ec);
        require(!ec && json.is_object() && json.as_object().size() == 4, "a voice is written as strict JSON");
    }
    return 0;
}
