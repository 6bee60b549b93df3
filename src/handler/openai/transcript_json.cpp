#include "handler/openai/transcript_json.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/formats/compression.h"
#include "service/transcript_words.h"
#include "service/whisper_languages.h"

namespace zorvane {
namespace {

using platform::Json;

// A token the program gives probability 0 still has a finite log probability.
constexpr double leastProbability = 1e-10;
// OpenAI's seek counts 10 ms frames.
constexpr double framesPerSecond = 100;

double averageLogProbability(const TranscriptSegment& segment) {
    if (segment.tokens.empty()) return 0.0;
    double sum = 0;
    for (const auto& token : segment.tokens) sum += std::log(std::max(token.probability, leastProbability));
    return sum / static_cast<double>(segment.tokens.size());
}

// As OpenAI computes it: the text's UTF-8 size over its zlib-compressed size.
double compressionRatio(std::string_view text) {
    if (text.empty()) return 0.0;
    return static_cast<double>(text.size()) / static_cast<double>(platform::zlibCompressedSize(text));
}

Json segmentJson(const TranscriptSegment& segment, double duration, double temperature) {
    std::vector<Json> tokens;
    for (const auto& token : segment.tokens) tokens.emplace_back(token.id);
    double start = std::min(segment.start, duration);
    return Json::objectInAddedOrder()
        .set("id", segment.id)
        .set("seek", static_cast<std::int64_t>(std::floor(start * framesPerSecond)))
        .set("start", start)
        .set("end", std::min(segment.end, duration))
        .set("text", segment.text)
        .set("tokens", std::move(tokens))
        .set("temperature", temperature)
        .set("avg_logprob", averageLogProbability(segment))
        .set("compression_ratio", compressionRatio(segment.text))
        .set("no_speech_prob", 0.0);
}

std::string_view languageName(const WhisperResult& result, bool translate) {
    if (translate) return "english";
    return whisperLanguageName(result.language).value_or(result.language);
}

}  // namespace

Json durationUsage(double seconds) {
    return Json::objectInAddedOrder().set("type", "duration").set("seconds", static_cast<std::int64_t>(std::ceil(seconds)));
}

Json verboseTranscription(const WhisperResult& result, double duration, const VerboseShape& shape) {
    Json reply = Json::objectInAddedOrder()
                     .set("task", shape.translate ? "translate" : "transcribe")
                     .set("language", languageName(result, shape.translate))
                     .set("duration", duration)
                     .set("text", result.text);
    if (shape.words) {
        std::vector<Json> words;
        for (const auto& word : transcriptWords(result.segments))
            words.push_back(Json::objectInAddedOrder()
                                .set("word", word.word)
                                .set("start", std::min(word.start, duration))
                                .set("end", std::min(word.end, duration)));
        reply.set("words", std::move(words));
    }
    if (shape.segments) {
        std::vector<Json> segments;
        for (const auto& segment : result.segments)
            segments.push_back(segmentJson(segment, duration, shape.temperature));
        reply.set("segments", std::move(segments));
    }
    return reply.set("usage", durationUsage(duration));
}

}  // namespace zorvane
