#include "handler/ui/page_choices.h"

#include <vector>

#include "handler/common/program_status_key.h"
#include "service/audio_containers.h"
#include "service/synthesis_programs.h"

namespace zorvane {
namespace {

// The speech format the page asks for until another is chosen.
constexpr std::string_view chosenSpeechFormat = "wav";

std::string option(std::string_view value, std::string_view label, bool chosen = false) {
    return "<option value=\"" + std::string(value) + "\"" + (chosen ? " selected" : "") + ">" + std::string(label) +
           "</option>";
}

std::vector<std::string> speechFormatOptions() {
    std::vector<std::string> options;
    for (const AudioContainer* container : speechContainers())
        if (container->browsersPlay)
            options.push_back(option(container->speechName, container->speechName,
                                     container->speechName == chosenSpeechFormat));
    return options;
}

std::vector<std::string> synthesisProgramOptions() {
    std::vector<std::string> options;
    for (const SynthesisProgram& program : synthesisPrograms())
        options.push_back(option(programStatusKey(program.program), program.program));
    return options;
}

std::string wyomingPortMeta(std::optional<std::uint16_t> port) {
    return "<meta name=\"wyoming-port\" content=\"" + (port ? std::to_string(*port) : "") + "\">";
}

// `file` with each `marker`, on a line of its own, replaced by `lines`, indented as it is.
std::string replaced(std::string file, std::string_view marker, const std::vector<std::string>& lines) {
    for (std::size_t at = file.find(marker); at != std::string::npos; at = file.find(marker, at)) {
        std::size_t lineStart = file.rfind('\n', at) + 1;  // 0 when the marker is on the first line
        std::string indent = file.substr(lineStart, at - lineStart);
        std::string filled;
        for (const std::string& line : lines) {
            if (!filled.empty()) filled += "\n" + indent;
            filled += line;
        }
        file.replace(at, marker.size(), filled);
        at += filled.size();
    }
    return file;
}

}  // namespace

std::string withChoices(std::string_view file, std::optional<std::uint16_t> wyomingPort) {
    std::string filled = replaced(std::string(file), "<!--speech formats-->", speechFormatOptions());
    filled = replaced(std::move(filled), "<!--synthesis programs-->", synthesisProgramOptions());
    return replaced(std::move(filled), "<!--wyoming port-->", {wyomingPortMeta(wyomingPort)});
}

}  // namespace zorvane
