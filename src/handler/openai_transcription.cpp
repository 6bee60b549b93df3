#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "handler/json_reply.h"
#include "handler/multipart_upload.h"
#include "handler/openai_handler.h"
#include "handler/openai_reply.h"
#include "handler/openai_transcription_stream.h"
#include "handler/stt_handler.h"
#include "platform/formats/decimal.h"
#include "platform/formats/text.h"
#include "platform/os/logger.h"
#include "service/whisper_json.h"

namespace zorvane {
namespace {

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

struct TranscriptionCall {
    std::string_view audio;
    std::string format;
    std::string language;
    ReplyFormat reply = ReplyFormat::json;
    bool stream = false;
    TranscribeOptions options;
};

// The form's first plain value of `name`, empty when there is none.
std::string fieldValue(const platform::MultipartForm& form, std::string_view name) {
    return platform::firstValue(form.values, name).value_or("");
}

std::expected<TranscriptionCall, Refusal> transcriptionCall(const platform::MultipartForm& form, bool translate) {
    auto file = form.files.find("file");
    if (file == form.files.end() || file->second.empty())
        return std::unexpected(Refusal{"Missing required parameter: 'file'.", "file"});
    const platform::FilePart& part = file->second.front();
    if (part.content.empty()) return std::unexpected(Refusal{"The uploaded file is empty.", "file"});

    TranscriptionCall call;
    call.audio = part.content;
    call.format = openAIUploadFormat(part.fileName);
    if (call.format.empty())
        return std::unexpected(Refusal{"Invalid file format. Supported formats: flac, m4a, mp3, mp4, mpeg, mpga, ogg, "
                                       "wav, webm (also aac, opus, wave).",
                                       "file"});

    call.language = fieldValue(form, "language");
    if (!call.language.empty() && std::ranges::find(WhisperLanguages, call.language) == WhisperLanguages.end())
        return std::unexpected(Refusal{"'" + call.language + "' is not a supported ISO-639-1 language code.",
                                       "language"});

    if (std::string name = fieldValue(form, "response_format"); !name.empty()) {
        auto known = std::ranges::find(replyFormats, name, &FormatName::name);
        if (known == replyFormats.end())
            return std::unexpected(Refusal{"'response_format' must be one of json, text, srt, vtt, verbose_json.",
                                           "response_format"});
        call.reply = known->format;
        call.options.output = known->output;
    }

    if (std::string temperature = fieldValue(form, "temperature"); !temperature.empty()) {
        auto value = platform::parseDecimal(temperature);
        if (!value || *value < 0 || *value > 1)
            return std::unexpected(Refusal{"'temperature' must be a number from 0 to 1.", "temperature"});
        call.options.temperature = *value;
    }
    call.options.prompt = fieldValue(form, "prompt");
    if (platform::characterCount(call.options.prompt) > maxPromptCharacters)
        return std::unexpected(Refusal{"'prompt' is longer than 4096 characters.", "prompt"});
    call.stream = fieldValue(form, "stream") == "true";
    call.options.translate = translate;
    call.options.anyWhisperLanguage = true;
    call.options.refuseUndecodable = true;
    return call;
}

Json verboseReply(const WhisperResult& result, const Transcript& transcript, bool translate) {
    std::vector<Json> segments;
    for (const auto& segment : result.segments)
        segments.push_back(Json::object()
                               .set("id", segment.id)
                               .set("start", segment.start)
                               .set("end", segment.end)
                               .set("text", segment.text));
    // Without a WAV header to read, the last segment's end is the best length there is.
    double duration = transcript.audioSeconds.value_or(result.segments.empty() ? 0.0 : result.segments.back().end);
    return Json::object()
        .set("task", translate ? "translate" : "transcribe")
        .set("language", translate ? "en" : result.language)
        .set("duration", duration)
        .set("text", result.text)
        .set("segments", std::move(segments));
}

void writeText(platform::Response& w, std::string contentType, std::string body) {
    w.setHeader("Content-Type", std::move(contentType));
    w.writeStatus(200);
    w.writeBody(std::move(body));
}

}  // namespace

std::string openAIUploadFormat(std::string_view filename) {
    std::string format = inferFormat(filename);
    if (isSupportedFormat(format)) return format;
    if (format == ".mpga") return "mp3";
    if (format == ".webm") return "webm";
    return {};
}

void OpenAIHandler::handleTranscriptions(platform::Request& r, platform::Response& w) const { transcribe(r, w, false); }

void OpenAIHandler::handleTranslations(platform::Request& r, platform::Response& w) const { transcribe(r, w, true); }

void OpenAIHandler::transcribe(platform::Request& r, platform::Response& w, bool translate) const {
    r.limitBody(static_cast<std::uint64_t>(cfg->MaxAudioSize));
    std::string body;
    auto form = readMultipartForm(r, body);
    if (!form && r.bodyLimitExceeded()) return writeTooLarge(w, cfg->MaxAudioSize);
    if (!form) return writeOpenAIError(w, 400, "The request is not a valid multipart/form-data upload.");
    auto call = transcriptionCall(*form, translate);
    if (!call) return writeOpenAIError(w, 400, call.error().message, call.error().param);

    if (!stt->IsAvailable()) {
        platform::log("[openai-handler] STT 引擎未安装");
        return writeOpenAIError(w, 503, "STT 引擎未安装，请运行 scripts/setup-whisper.sh", "", "engine_unavailable");
    }
    std::optional<TranscriptStream> stream;
    if (call->stream) call->options.onSegment = stream.emplace(w).deltas();
    auto transcript = stt->TranscribeWith(call->audio, call->format, call->language, call->options,
                                          [&r] { return r.clientGone(); });
    if (!transcript && stream && stream->started()) return stream->fail(transcript.error().message());
    if (!transcript && isUndecodableAudio(transcript.error()))
        return writeOpenAIError(w, 400, "could not decode the audio file", "file");
    if (!transcript) {
        platform::log("[openai-handler] 转录失败: " + transcript.error().message());
        return writeOpenAIError(w, 500, transcript.error().message());
    }
    if (stream) return stream->finish(*transcript);

    switch (call->reply) {
        case ReplyFormat::json: return writeJSON(w, 200, Json::object().set("text", std::move(transcript->content)));
        case ReplyFormat::text: return writeText(w, "text/plain; charset=utf-8", transcript->content + "\n");
        case ReplyFormat::srt: return writeText(w, "text/plain; charset=utf-8", std::move(transcript->content));
        case ReplyFormat::vtt: return writeText(w, "text/vtt; charset=utf-8", std::move(transcript->content));
        case ReplyFormat::verboseJson: break;
    }
    auto result = parseWhisperJson(transcript->content);
    if (!result) {
        platform::log("[openai-handler] 转录失败: " + result.error().message());
        return writeOpenAIError(w, 500, result.error().message());
    }
    writeJSON(w, 200, verboseReply(*result, *transcript, translate));
}

}  // namespace zorvane
