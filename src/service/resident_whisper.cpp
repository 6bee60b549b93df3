#include "service/resident_whisper.h"

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/metrics/metrics.h"
#include "platform/formats/text.h"
#include "platform/os/files.h"
#include "platform/os/logger.h"

#if ZORVANE_WHISPER_LIBRARY
#include <whisper.h>
#endif

namespace zorvane {

#if ZORVANE_WHISPER_LIBRARY

namespace {

using Clock = std::chrono::steady_clock;

// The program writes a token's probability with the stream's six significant digits.
double asTheProgramWritesIt(float probability) {
    std::ostringstream text;
    text << probability;
    return std::stod(text.str());
}

// How many bytes the text still needs to end on a whole UTF-8 character.
int trailingBytesNeeded(std::string_view text) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, text.size()); ++back) {
        auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return std::max(0, length - static_cast<int>(back));
    }
    return 0;
}

// Ignores the library's chatter; its warnings and errors go to the log.
void logFromLibrary(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;
    std::string line = text ? text : "";
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) platform::log("whisper: " + line);
}

}  // namespace

// One model in memory and the states kept for its runs.
struct LoadedModel {
    whisper_context* context;
    platform::FileIdentity file;
    std::mutex mutex;
    std::vector<whisper_state*> spare;

    ~LoadedModel() {
        for (whisper_state* state : spare) whisper_free_state(state);
        whisper_free(context);
    }
};

struct ResidentWhisper::Impl {
    std::string path;
    unsigned keptStates;
    std::optional<std::chrono::seconds> keepLoaded;

    mutable std::mutex mutex;
    std::shared_ptr<LoadedModel> current;
    unsigned running = 0;
    Clock::time_point lastUsed = Clock::now();
    std::mutex loading;  // one load at a time
    std::condition_variable changed;
    bool stopping = false;
    std::thread unloader;

    platform::Result<std::shared_ptr<LoadedModel>> model();
    void unloadWhenIdle();
};

platform::Result<std::shared_ptr<LoadedModel>> ResidentWhisper::Impl::model() {
    auto file = platform::fileIdentity(path);
    // As when the program finds no model: a failed run, whose reply names no path of the server.
    if (!file) return platform::fail("whisper 模型文件不存在");
    {
        std::lock_guard lock(mutex);
        if (current && current->file == *file) return current;
    }
    std::lock_guard oneLoad(loading);
    {
        std::lock_guard lock(mutex);
        if (current && current->file == *file) return current;
    }
    auto started = Clock::now();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (!context) return platform::fail("whisper 模型加载失败: " + path);
    platform::metrics::countWhisperModelLoad(Clock::now() - started);
    auto loaded = std::make_shared<LoadedModel>(context, *file);
    std::lock_guard lock(mutex);
    current = loaded;  // the one it replaces goes with its last run
    return loaded;
}

void ResidentWhisper::Impl::unloadWhenIdle() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (!current || running > 0) {
            changed.wait(lock);
            continue;
        }
        auto until = lastUsed + *keepLoaded;
        if (Clock::now() >= until) {
            current.reset();
            continue;
        }
        changed.wait_until(lock, until);
    }
}

ResidentWhisper::ResidentWhisper(std::string modelPath, unsigned keptStates,
                                 std::optional<std::chrono::seconds> keepLoaded)
    : impl_(std::make_shared<Impl>()) {
    whisper_log_set(logFromLibrary, nullptr);
    impl_->path = std::move(modelPath);
    impl_->keptStates = keptStates;
    impl_->keepLoaded = keepLoaded;
    if (keepLoaded) impl_->unloader = std::thread([impl = impl_.get()] { impl->unloadWhenIdle(); });
}

ResidentWhisper::~ResidentWhisper() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    if (impl_->unloader.joinable()) impl_->unloader.join();
}

bool ResidentWhisper::builtIn() { return true; }

platform::Status ResidentWhisper::load() const {
    if (!platform::fileIdentity(impl_->path)) return {};
    auto model = impl_->model();
    if (!model) return platform::fail(std::move(model.error()));
    return {};
}

bool ResidentWhisper::loaded() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current != nullptr;
}

namespace {

// What a run's callbacks need.
struct RunContext {
    const ResidentRequest* request;
    bool stoppedByListener = false;
};

void onNewSegments(whisper_context*, whisper_state* state, int newSegments, void* data) {
    auto& run = *static_cast<RunContext*>(data);
    if (!run.request->onSegment || run.stoppedByListener) return;
    int segments = whisper_full_n_segments_from_state(state);
    for (int i = segments - newSegments; i < segments; ++i)
        if (!run.request->onSegment(whisper_full_get_segment_text_from_state(state, i))) {
            run.stoppedByListener = true;
            return;
        }
}

bool shouldAbort(void* data) {
    auto& run = *static_cast<RunContext*>(data);
    return run.stoppedByListener || (run.request->stop && run.request->stop());
}

whisper_full_params paramsFor(const ResidentRequest& request, RunContext& run) {
    // The program's defaults: beam search of 5, best of 5, its thresholds and fallback steps.
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.print_realtime = false;
    params.print_progress = false;
    params.print_timestamps = true;
    params.print_special = false;
    params.translate = request.translate;
    params.language = request.language.c_str();
    params.n_threads = request.threads;
    params.token_timestamps = request.tokenTimestamps;
    params.thold_pt = 0.01f;
    params.initial_prompt = request.prompt.c_str();
    params.greedy.best_of = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).greedy.best_of;
    params.beam_search.beam_size = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).beam_search.beam_size;
    params.temperature_inc = 0.2f;
    params.temperature = static_cast<float>(request.temperature.value_or(0.0));
    params.entropy_thold = 2.4f;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.6f;
    params.new_segment_callback = onNewSegments;
    params.new_segment_callback_user_data = &run;
    params.abort_callback = shouldAbort;
    params.abort_callback_user_data = &run;
    return params;
}

// The tokens of a segment as the program's full JSON output lists them: its special tokens
// left out, and tokens that split a character joined into one.
std::vector<TranscriptToken> tokensOf(whisper_context* context, whisper_state* state, int segment) {
    std::vector<TranscriptToken> tokens;
    int count = whisper_full_n_tokens_from_state(state, segment);
    for (int j = 0; j < count;) {
        whisper_token_data data = whisper_full_get_token_data_from_state(state, segment, j);
        std::string text = whisper_token_to_str(context, data.id);
        std::int64_t end = data.t1;
        for (++j; j < count && trailingBytesNeeded(text) > 0; ++j) {
            whisper_token_data next = whisper_full_get_token_data_from_state(state, segment, j);
            text += whisper_token_to_str(context, next.id);
            if (next.t1 > -1) end = next.t1;
        }
        if (data.id >= whisper_token_eot(context)) continue;
        tokens.push_back({.id = data.id,
                          .text = std::move(text),
                          .probability = asTheProgramWritesIt(data.p),
                          .start = data.t0 * 10 / 1000.0,
                          .end = end * 10 / 1000.0});
    }
    return tokens;
}

WhisperResult resultOf(whisper_context* context, whisper_state* state) {
    WhisperResult result;
    result.language = whisper_lang_str(whisper_full_lang_id_from_state(state));
    int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
        TranscriptSegment segment{.id = i,
                                  .start = whisper_full_get_segment_t0_from_state(state, i) * 10 / 1000.0,
                                  .end = whisper_full_get_segment_t1_from_state(state, i) * 10 / 1000.0,
                                  .text = whisper_full_get_segment_text_from_state(state, i),
                                  .tokens = tokensOf(context, state, i)};
        result.text += segment.text;
        result.segments.push_back(std::move(segment));
    }
    return result;
}

}  // namespace

platform::Result<WhisperResult> ResidentWhisper::transcribe(std::span<const float> samples,
                                                            const ResidentRequest& request) const {
    auto model = impl_->model();
    if (!model) return platform::fail(std::move(model.error()));
    LoadedModel& loaded = **model;
    whisper_state* state = nullptr;
    {
        std::lock_guard lock(loaded.mutex);
        if (!loaded.spare.empty()) {
            state = loaded.spare.back();
            loaded.spare.pop_back();
        }
    }
    if (!state) state = whisper_init_state(loaded.context);
    if (!state) return platform::fail("whisper 状态创建失败");
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->running;
    }
    platform::metrics::Held inUse(platform::metrics::Level::whisperStatesInUse);
    RunContext run{.request = &request};
    whisper_full_params params = paramsFor(request, run);
    int failed = whisper_full_with_state(loaded.context, state, params, samples.data(), static_cast<int>(samples.size()));
    bool aborted = run.stoppedByListener || (request.stop && request.stop());
    std::optional<WhisperResult> result;
    if (!failed && !aborted) result = resultOf(loaded.context, state);
    {
        std::lock_guard lock(loaded.mutex);
        // A run that was aborted may leave its state half way: it is not kept.
        if (!aborted && loaded.spare.size() < impl_->keptStates) loaded.spare.push_back(state);
        else whisper_free_state(state);
    }
    {
        std::lock_guard lock(impl_->mutex);
        --impl_->running;
        impl_->lastUsed = Clock::now();
    }
    impl_->changed.notify_all();
    if (aborted) return platform::fail(platform::ErrorKind::gone, "whisper 转录已中止");
    if (!result) return platform::fail("whisper 转录失败");
    result->text = std::string(platform::trimSpace(result->text));
    return std::move(*result);
}

#else

struct ResidentWhisper::Impl {};

ResidentWhisper::ResidentWhisper(std::string, unsigned, std::optional<std::chrono::seconds>) {}
ResidentWhisper::~ResidentWhisper() = default;
bool ResidentWhisper::builtIn() { return false; }
platform::Status ResidentWhisper::load() const { return {}; }
bool ResidentWhisper::loaded() const { return false; }
platform::Result<WhisperResult> ResidentWhisper::transcribe(std::span<const float>, const ResidentRequest&) const {
    return platform::fail(platform::ErrorKind::unavailable, "this build has no whisper library");
}

#endif

}  // namespace zorvane
