#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <vector>

#include "handler/common/json_reply.h"
#include "handler/common/multipart_upload.h"
#include "handler/openai/cue_times.h"
#include "handler/openai/errors.h"
#include "handler/openai/field_checks.h"
#include "handler/openai/openai_handler.h"
#include "handler/common/shown_failure.h"
#include "handler/openai/transcript_json.h"
#include "handler/openai/transcription_stream.h"
#include "handler/openai/upload_format.h"
#include "platform/formats/decimal.h"
#include "platform/formats/text.h"
#include "platform/os/logger.h"
#include "service/audio_containers.h"
#include "service/whisper_json.h"
#include "service/whisper_languages.h"

namespace zorvane {
namespace {

using platform::ErrorKind;
using platform::Json;

constexpr std::size_t maxPromptCharacters = 4096;

enum class ReplyFormat { json, text, srt, vtt, verboseJson };

struct FormatName {
    std::string_view name;
    ReplyFormat format;
    TranscriptKind output;
};

constexpr std::array<FormatName, 5> replyFormats = {{
    {"json", ReplyFormat::json, TranscriptKind::text},
    {"text", ReplyFormat::text, TranscriptKind::text},
    {"srt", ReplyFormat::srt, TranscriptKind::srt},
    {"vtt", ReplyFormat::vtt, TranscriptKind::vtt},
    {"verbose_json", ReplyFormat::verboseJson, TranscriptKind::json},
}};

// "json, text, ...".
std::string replyFormatList() { return platform::joined(replyFormats | std::views::transform(&FormatName::name), ", "); }

// What a verbose_json reply lists.
struct Granularities {
    bool segment = true;
    bool word = false;
};

struct TranscriptionCall {
    std::string_view audio;
    std::string format;
    std::string language;
    ReplyFormat reply = ReplyFormat::json;
    Granularities granularities;
    bool stream = false;
    TranscribeOptions options;
};

// The timestamp_granularities[] values, under that name or without the brackets; none given
// means segments only.
std::optional<Granularities> timestampGranularities(const platform::FormValues& values) {
    bool given = false;
    Granularities asked{false, false};
    for (const auto& [name, value] : values) {
        if (name != "timestamp_granularities[]" && name != "timestamp_granularities") continue;
        given = true;
        if (value == "segment")
            asked.segment = true;
        else if (value == "word")
            asked.word = true;
        else
            return std::nullopt;
    }
    return given ? asked : Granularities{};
}

// The form's first plain value of `name`, empty when there is none.
std::string fieldValue(const platform::MultipartForm& form, std::string_view name) {
    return platform::firstValue(form.values, name).value_or("");
}

std::expected<TranscriptionCall, Refusal> transcriptionCall(const platform::MultipartForm& form, bool translate) {
    auto file = form.files.find("file");
    if (file == form.files.end() || file->second.empty())
        return std::unexpected(Refusal{ErrorKind::badInput, "Missing required parameter: 'file'.", "file"});
    const platform::FilePart& part = file->second.front();
    if (part.content.empty())
        return std::unexpected(Refusal{ErrorKind::badInput, "The uploaded file is empty.", "file"});

    TranscriptionCall call;
    call.audio = part.content;
    call.format = openAIUploadFormat(part);
    if (call.format.empty())
        return std::unexpected(Refusal{ErrorKind::badInput,
                                       "Invalid file format. Supported formats: " + openAIUploadExtensionList() + ".",
                                       "file"});

    std::string language = fieldValue(form, "language");
    if (auto refused = nulRefusal("language", language)) return std::unexpected(std::move(*refused));
    call.language = platform::toLowerUnicode(language);
    if (call.language.empty())
        call.language = "auto";
    else if (!isWhisperLanguageCode(call.language))
        return std::unexpected(Refusal{ErrorKind::notOffered,
                                       "'" + language + "' is not a supported ISO-639-1 language code.", "language"});

    if (std::string name = fieldValue(form, "response_format"); !name.empty()) {
        auto known = std::ranges::find(replyFormats, name, &FormatName::name);
        if (known == replyFormats.end())
            return std::unexpected(Refusal{ErrorKind::badInput,
                                           "'response_format' must be one of " + replyFormatList() + ".",
                                           "response_format"});
        call.reply = known->format;
        call.options.output = known->output;
    }
    auto granularities = timestampGranularities(form.values);
    if (!granularities)
        return std::unexpected(Refusal{ErrorKind::badInput, "'timestamp_granularities' must be word, segment or both.",
                                       "timestamp_granularities"});
    call.granularities = *granularities;

    if (std::string temperature = fieldValue(form, "temperature"); !temperature.empty()) {
        auto value = platform::parseDecimal(temperature);
        if (!value || *value < 0 || *value > 1)
            return std::unexpected(
                Refusal{ErrorKind::badInput, "'temperature' must be a number from 0 to 1.", "temperature"});
        call.options.temperature = *value;
    }
    call.options.prompt = fieldValue(form, "prompt");
    if (auto refused = nulRefusal("prompt", call.options.prompt)) return std::unexpected(std::move(*refused));
    if (platform::characterCount(call.options.prompt) > maxPromptCharacters)
        return std::unexpected(Refusal{ErrorKind::badInput, "'prompt' is longer than 4096 characters.", "prompt"});
    call.stream = fieldValue(form, "stream") == "true";
    call.options.translate = translate;
    call.options.anyWhisperLanguage = true;
    call.options.refuseUndecodable = true;
    return call;
}

// The program's subtitles, no cue ending after the recording when its length is known.
std::string cues(Transcript& transcript, char separator) {
    if (!transcript.audioSeconds) return std::move(transcript.content);
    return clampCueTimes(transcript.content, *transcript.audioSeconds, separator);
}

void writeText(platform::Response& w, std::string contentType, std::string body) {
    w.setHeader("Content-Type", std::move(contentType));
    w.writeStatus(200);
    w.writeBody(std::move(body));
}

}  // namespace

void OpenAIHandler::handleTranscriptions(platform::Request& r, platform::Response& w) const { transcribe(r, w, false); }

void OpenAIHandler::handleTranslations(platform::Request& r, platform::Response& w) const { transcribe(r, w, true); }

void OpenAIHandler::transcribe(platform::Request& r, platform::Response& w, bool translate) const {
    r.limitBody(static_cast<std::uint64_t>(cfg->MaxAudioSize));
    std::string body;
    auto form = readMultipartForm(r, body);
    if (!form)
        return writeUnreadBody(w, form.error(), cfg->MaxAudioSize,
                               "The request is not a valid multipart/form-data upload.");
    auto call = transcriptionCall(*form, translate);
    if (!call) return writeOpenAIFailure(w, call.error());

    if (auto available = stt->CheckAvailable(); !available) {
        platform::log("[openai-handler] STT 引擎未安装");
        return writeOpenAIFailure(w, available.error().kind(), available.error().message());
    }
    auto place = stt->JoinWhisperLine();
    if (!place) {
        platform::log("[openai-handler] 转录被拒绝: " + place.error().message());
        return writeOpenAIFailure(w, ErrorKind::busy,
                                  "Too many transcriptions are waiting for the engine; retry shortly.");
    }
    std::optional<TranscriptStream> stream;
    if (call->stream) call->options.onSegment = stream.emplace(w).deltas();
    auto transcript = stt->TranscribeWith(std::move(*place), call->audio, call->format, call->language, call->options,
                                          [&r] { return r.clientGone(); });
    if (!transcript) {
        bool streaming = stream && stream->started();
        if (!streaming && transcript.error().kind() == ErrorKind::unreadable)
            return writeOpenAIFailure(w, transcript.error().kind(), "could not decode the audio file", "file");
        platform::log("[openai-handler] 转录失败: " + transcript.error().message());
        if (streaming) return stream->fail(transcript.error().kind(), shownFailure(transcript.error()));
        return writeOpenAIFailure(w, transcript.error().kind(), shownFailure(transcript.error()));
    }
    if (stream) return stream->finish(*transcript);

    double seconds = transcript->audioSeconds.value_or(0);
    switch (call->reply) {
        case ReplyFormat::json:
            return writeJSON(
                w, 200, Json::objectInAddedOrder().set("text", std::move(transcript->content)).set("usage", durationUsage(seconds)));
        case ReplyFormat::text: return writeText(w, "text/plain; charset=utf-8", transcript->content + "\n");
        case ReplyFormat::srt: return writeText(w, "text/plain; charset=utf-8", cues(*transcript, ','));
        case ReplyFormat::vtt: return writeText(w, "text/vtt; charset=utf-8", cues(*transcript, '.'));
        case ReplyFormat::verboseJson: break;
    }
    auto result = transcript->result ? platform::Result<WhisperResult>(std::move(*transcript->result))
                                     : parseWhisperJson(transcript->content);
    if (!result) {
        platform::log("[openai-handler] 转录失败: " + result.error().message());
        return writeOpenAIFailure(w, result.error().kind(), result.error().message());
    }
    // Without a WAV header to read, the last segment's end is the best length there is.
    if (!transcript->audioSeconds && !result->segments.empty()) seconds = result->segments.back().end;
    writeJSON(w, 200,
              verboseTranscription(*result, seconds,
                                   {translate, call->options.temperature.value_or(0), call->granularities.segment,
                                    call->granularities.word}));
}

}  // namespace zorvane
