#include "service/audio_conversion.h"

#include <vector>

#include "platform/formats/decimal.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "service/temp_names.h"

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

std::vector<std::string> conversionArguments(const std::string& input, const AudioContainer& to, double speed,
                                             const std::string& output) {
    std::vector<std::string> args = {"-i", input};
    if (std::string filter = atempoFilter(speed); !filter.empty()) args.insert(args.end(), {"-filter:a", filter});
    args.insert(args.end(), to.encoding.begin(), to.encoding.end());
    args.push_back(output);
    return args;
}

bool needsConversion(std::string_view from, const AudioContainer& to, double speed) {
    return from != to.speechName || speed != 1.0;
}

platform::Status convertAudio(const std::string& tempDir, std::string_view audio, std::string_view from,
                              const AudioContainer& to, double speed, const platform::PieceListener& onAudio) {
    auto input = platform::TempFile::create(tempDir, tempFilePattern("tts-convert-*." + std::string(from)));
    if (!input) return platform::fail(platform::Error::wrap("创建临时文件失败", std::move(input.error())));
    platform::RemoveOnExit removeInput(input->path());
    auto written = input->writeAll(audio);
    input->close();
    if (!written) return platform::fail(platform::Error::wrap("写入临时文件失败", std::move(written.error())));

    auto run = platform::runProgram("ffmpeg", conversionArguments(input->path(), to, speed, "pipe:1"),
                                    {.out = platform::Sink::capture, .err = platform::Sink::null, .onOutput = onAudio});
    if (!run.ok()) return platform::fail(platform::Error::wrap("音频转换失败", std::move(*run.failure)));
    return {};
}

}  // namespace zorvane
