#include "service/audio_conversion.h"

#include <array>
#include <vector>

#include "platform/formats/decimal.h"
#include "platform/os/files.h"
#include "platform/os/process.h"

namespace zorvane {
namespace {

struct FormatRow {
    AudioFormat format;
    std::string_view token;  // also the file extension
    std::string_view contentType;
    std::vector<std::string> encoding;  // ffmpeg's output options
};

const std::array<FormatRow, 6>& formatTable() {
    static const std::array<FormatRow, 6> table = {{
        {AudioFormat::mp3, "mp3", "audio/mpeg", {"-c:a", "libmp3lame", "-f", "mp3"}},
        {AudioFormat::opus, "opus", "audio/ogg", {"-c:a", "libopus", "-f", "ogg"}},
        {AudioFormat::aac, "aac", "audio/aac", {"-c:a", "aac", "-f", "adts"}},
        {AudioFormat::flac, "flac", "audio/flac", {"-c:a", "flac", "-f", "flac"}},
        {AudioFormat::wav, "wav", "audio/wav", {"-c:a", "pcm_s16le", "-f", "wav"}},
        {AudioFormat::pcm, "pcm", "audio/pcm", {"-c:a", "pcm_s16le", "-ar", "24000", "-ac", "1", "-f", "s16le"}},
    }};
    return table;
}

const FormatRow& rowOf(AudioFormat format) {
    for (const auto& row : formatTable())
        if (row.format == format) return row;
    return formatTable().front();
}

}  // namespace

std::optional<AudioFormat> audioFormatNamed(std::string_view name) {
    for (const auto& row : formatTable())
        if (row.token == name) return row.format;
    return std::nullopt;
}

std::string_view formatToken(AudioFormat format) { return rowOf(format).token; }

std::string_view contentTypeOf(AudioFormat format) { return rowOf(format).contentType; }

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

std::vector<std::string> conversionArguments(const std::string& input, AudioFormat to, double speed,
                                             const std::string& output) {
    const FormatRow& target = rowOf(to);
    std::vector<std::string> args = {"-i", input};
    if (std::string filter = atempoFilter(speed); !filter.empty()) args.insert(args.end(), {"-filter:a", filter});
    args.insert(args.end(), target.encoding.begin(), target.encoding.end());
    args.push_back(output);
    return args;
}

bool needsConversion(std::string_view from, AudioFormat to, double speed) {
    return from != formatToken(to) || speed != 1.0;
}

platform::Status convertAudio(std::string_view audio, std::string_view from, AudioFormat to, double speed,
                              const platform::PieceListener& onAudio) {
    auto input = platform::TempFile::create("/tmp", "tavrin-tts-convert-*." + std::string(from));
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
