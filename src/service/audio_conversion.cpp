#include "service/audio_conversion.h"

#include <vector>

#include "platform/formats/decimal.h"
#include "platform/os/files.h"
#include "platform/os/process.h"

namespace zorvane {

std::string atempoFilter(double speed) {
    std::string chain;
    auto link = [&chain](double factor) {
        if (!chain.empty()) chain += ',';
        chain += "atempo=" + platform::shortestDecimal(factor);
    };
    for (; speed > 2.0; speed /= 2.0) link(2.0);
    for (; speed < 0.5; speed /= 0.5) link(0.5);
    if (speed != 1.0) link(speed);
    return chain;
}

platform::Result<std::string> convertAudio(std::string_view audio, std::string_view from, const AudioContainer& to,
                                           double speed) {
    auto input = platform::TempFile::create("/tmp", "tavrin-tts-convert-*." + std::string(from));
    if (!input) return platform::fail(platform::Error::wrap("创建临时文件失败", std::move(input.error())));
    platform::RemoveOnExit removeInput(input->path());
    auto written = input->writeAll(audio);
    input->close();
    if (!written) return platform::fail(platform::Error::wrap("写入临时文件失败", std::move(written.error())));

    auto output = platform::TempFile::create("/tmp", "tavrin-tts-converted-*." + std::string(to.speechName));
    if (!output) return platform::fail(platform::Error::wrap("创建临时文件失败", std::move(output.error())));
    output->close();
    platform::RemoveOnExit removeOutput(output->path());

    std::vector<std::string> args = {"-i", input->path()};
    if (std::string filter = atempoFilter(speed); !filter.empty()) args.insert(args.end(), {"-filter:a", filter});
    args.insert(args.end(), to.encoding.begin(), to.encoding.end());
    args.insert(args.end(), {output->path(), "-y"});
    auto run = platform::runProgram("ffmpeg", args, {});
    if (!run.ok()) return platform::fail(platform::Error::wrap("音频转换失败", std::move(*run.failure)));

    auto converted = platform::readWholeFile(output->path());
    if (!converted) return platform::fail(platform::Error::wrap("读取转换后的音频失败", std::move(converted.error())));
    return std::move(*converted);
}

}  // namespace zorvane
