#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "config/config.h"
#include "handler/metrics/metrics_handler.h"
#include "handler/native/stt_handler.h"
#include "handler/native/tts_handler.h"
#include "handler/openai/openai_handler.h"
#include "handler/realtime/realtime_route.h"
#include "handler/ui/ui_handler.h"
#include "handler/wyoming/wyoming_handler.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/metrics/metrics.h"
#include "platform/os/descriptor_limit.h"
#include "platform/os/large_buffers.h"
#include "platform/os/leak_check.h"
#include "platform/os/limit_trampoline.h"
#include "platform/os/logger.h"
#include "platform/os/process.h"
#include "platform/os/shutdown_sweep.h"
#include "platform/os/stop_signals.h"
#include "platform/wyoming/server.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

using zorvane::platform::log;

namespace {

void reportRecognitionReadiness(const zorvane::STTService& sttSvc, const zorvane::Config& cfg) {
    if (!sttSvc.IsAvailable()) {
        log("⚠️  Whisper 引擎未安装 (" + cfg.WhisperBinary + ")，STT 功能不可用");
        log("   请运行: bash scripts/setup-whisper.sh");
    } else {
        log("✅ Whisper 引擎已就绪");
    }
}

// Only a setting that is not the default is reported: the resident engine with its model,
// loaded now when it is there, or a value that cannot be used.
void reportRecognitionEngine(const zorvane::STTService& sttSvc, const zorvane::Config& cfg) {
    auto engine = zorvane::parseWhisperEngine(cfg.WhisperEngine);
    if (!engine)
        log("⚠️  " + std::string(zorvane::whisperEngineVariable) + " 无效 (" + cfg.WhisperEngine + ")，使用 whisper 程序");
    if (engine != zorvane::WhisperEngine::library) return;
    const zorvane::ResidentWhisper* resident = sttSvc.ResidentEngine();
    if (!resident) {
        log("⚠️  此构建未包含 whisper 库，" + std::string(zorvane::whisperEngineVariable) + "=library 无效，使用 whisper 程序");
        return;
    }
    if (!zorvane::parseKeepLoaded(cfg.WhisperKeepLoaded))
        log("⚠️  " + std::string(zorvane::whisperKeepLoadedVariable) + " 无效 (" + cfg.WhisperKeepLoaded +
            ")，模型常驻内存");
    auto started = std::chrono::steady_clock::now();
    if (auto loaded = resident->load(); !loaded) log("⚠️  whisper 模型加载失败: " + loaded.error().message());
    else if (!resident->loaded()) log("   识别引擎: 进程内 whisper 库，模型将在首次识别时加载");
    else
        log("   识别引擎: 进程内 whisper 库，模型已加载 (" +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                               .count()) +
            " ms)");
}

// Only a set limit is reported, with its bound on waiting; a value that means nothing leaves
// the engine unlimited, or the waiting at its default. `work` names what is limited ("识别").
// `why` follows the figure when "auto" set it.
void reportRunLimit(const zorvane::RunLimitSetting& setting, const std::string& work, const std::string& why = {}) {
    auto limit = zorvane::runLimit(setting);
    if (!limit) {
        log("⚠️  " + std::string(setting.concurrencyVariable) + " 无效 (" + std::string(setting.concurrency) + ")，" +
            work + "并发不设上限");
        return;
    }
    if (*limit == 0) return;
    log("   " + work + "并发上限: " + std::to_string(*limit) +
        (why.empty() ? "" : " " + why));
    auto waiting = zorvane::waitingLimit(setting, *limit);
    if (!waiting) {
        waiting = zorvane::defaultWaitingLimit(*limit);
        log("⚠️  " + std::string(setting.waitingVariable) + " 无效 (" + std::string(setting.waiting) + ")，" + work +
            "排队上限取默认值 " + std::to_string(*waiting));
    }
    log("   " + work + "排队上限: " + std::to_string(*waiting));
}

// The threads of each whisper run, beside a run limit or a value given; one that cannot be used
// is a warning, and the rule decides.
void reportRunThreads(const zorvane::STTService& sttSvc, const zorvane::Config& cfg) {
    bool given = !cfg.WhisperThreads.empty();
    if (given && !zorvane::parseThreads(cfg.WhisperThreads))
        log("⚠️  " + std::string(zorvane::whisperThreadsVariable) + " 无效 (" + cfg.WhisperThreads + ")，按规则取值");
    if (given || zorvane::runLimit(zorvane::whisperRunSetting(cfg)).value_or(0) > 0)
        log("   每次识别线程数: " + std::to_string(sttSvc.Threads()));
}

// A limit that means nothing is logged and replaced by its default.
std::chrono::seconds timeLimit(const std::string& variable, const std::string& text, std::chrono::seconds fallback) {
    if (auto limit = zorvane::parseTimeLimit(text, fallback)) return *limit;
    log("⚠️  " + variable + " 无效 (" + text + ")，取默认值 " + std::to_string(fallback.count()) + " s");
    return fallback;
}

std::string describeTimeLimit(std::chrono::seconds limit) {
    return limit.count() == 0 ? "不限" : std::to_string(limit.count()) + " s";
}

zorvane::platform::ConnectionTimeLimits connectionTimeLimits(const zorvane::Config& cfg) {
    const zorvane::platform::ConnectionTimeLimits limits{
        .read = timeLimit(zorvane::readTimeoutVariable, cfg.ReadTimeout, zorvane::defaultReadTimeLimit),
        .write = timeLimit(zorvane::writeTimeoutVariable, cfg.WriteTimeout, zorvane::defaultWriteTimeLimit),
        .idle = timeLimit(zorvane::idleTimeoutVariable, cfg.IdleTimeout, zorvane::defaultIdleTimeLimit),
    };
    log("   连接超时: 读 " + describeTimeLimit(limits.read) + ", 写 " + describeTimeLimit(limits.write) + ", 空闲 " +
        describeTimeLimit(limits.idle));
    return limits;
}

void reportSynthesisReadiness(const zorvane::TTSService& ttsSvc) {
    auto status = ttsSvc.GetEngineStatus();
    if (!status.available()) {
        log("⚠️  TTS 引擎不可用 (请安装: " + std::string(zorvane::synthesisInstallCommand()) + ")");
    } else {
        log("✅ TTS 引擎已就绪 (引擎: " + std::string(status.engine) + ")");
    }
}

// The Wyoming listener when ZORVANE_WYOMING_PORT names a port, started on its own thread; none
// when it is unset, and none, with a warning, when it names no port. A client that takes none
// of what is sent to it for `writeLimit` is cut, as on HTTP.
std::unique_ptr<zorvane::platform::wyoming::Server> startWyoming(const zorvane::Config& cfg,
                                                                 const zorvane::WyomingHandler& handler,
                                                                 std::chrono::seconds writeLimit) {
    auto port = zorvane::parseWyomingPort(cfg.WyomingPort);
    if (!port) {
        log("⚠️  " + std::string(zorvane::wyomingPortVariable) + " 无效 (" + cfg.WyomingPort + ")，Wyoming 未启动");
        return nullptr;
    }
    if (!*port) return nullptr;
    auto server = std::make_unique<zorvane::platform::wyoming::Server>(":" + std::to_string(**port),
                                                                       handler.conversations(),
                                                                       zorvane::platform::wyoming::Limits{.write = writeLimit});
    std::thread([server = server.get(), port = **port] {
        log("🏠 Wyoming 已启动在端口 " + std::to_string(port));
        if (auto served = server->listenAndServe(); !served) {
            log("Wyoming 启动失败: " + served.error().message());
            std::_Exit(1);
        }
    }).detach();
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: the trampoline hands its process on with nothing of the service's set-up.
    zorvane::platform::runTrampolineIfAsked(argc, argv);
    // A client that goes away must not end the service through a failed write.
    signal(SIGPIPE, SIG_IGN);
    zorvane::platform::returnLargeBuffersWhenFreed();
    // Before any thread exists, so that every thread inherits the blocked mask and a stop
    // signal during start-up waits in the queue instead of ending the process.
    zorvane::platform::StopSignals quit;

    log("🎤 Zorvane (STT + TTS) 启动中...");
    if (auto raised = zorvane::platform::raiseDescriptorLimit(); !raised)
        log("⚠️  无法提高文件描述符上限: " + raised.error().message());
    else if (*raised == zorvane::platform::RaisedLimit::keptByPrograms)
        log("⚠️  无法运行 " + std::string(zorvane::platform::trampolineProgram) +
            "，外部程序将以提高后的文件描述符上限启动");
    const zorvane::Config cfg = zorvane::Load();
    zorvane::platform::hideFromPrograms({zorvane::apiKeyVariable});
    log("配置: 端口=" + cfg.Port + ", WhisperBinary=" + cfg.WhisperBinary + ", WhisperModel=" + cfg.WhisperModel +
        ", Language=" + cfg.WhisperLanguage);

    const zorvane::STTService sttSvc = zorvane::NewSTTService(cfg);
    zorvane::platform::metrics::nameProgram(cfg.WhisperBinary, "whisper");
    reportRecognitionReadiness(sttSvc, cfg);
    reportRecognitionEngine(sttSvc, cfg);
    auto whisperSetting = zorvane::whisperRunSetting(cfg);
    auto decided = sttSvc.AutoLimit();
    if (decided) whisperSetting.autoLimit = decided->runs;
    reportRunLimit(whisperSetting, "识别", decided ? zorvane::describe(*decided) : "");
    reportRunThreads(sttSvc, cfg);
    const zorvane::TTSService ttsSvc = zorvane::NewTTSService(cfg);
    reportSynthesisReadiness(ttsSvc);
    reportRunLimit(zorvane::synthesisRunSetting(cfg), "合成");

    zorvane::STTHandler sttHandler = zorvane::NewSTTHandler(sttSvc, cfg);
    sttHandler.SetTTSService(ttsSvc);
    const zorvane::TTSHandler ttsHandler = zorvane::NewTTSHandler(ttsSvc);
    const zorvane::OpenAIHandler openAIHandler = zorvane::NewOpenAIHandler(sttSvc, ttsSvc, cfg);

    zorvane::platform::Router mux;
    sttHandler.RegisterRoutes(mux);
    ttsHandler.RegisterRoutes(mux);
    openAIHandler.RegisterRoutes(mux);
    const zorvane::RealtimeRoute realtimeRoute(sttSvc, cfg);
    realtimeRoute.RegisterRoutes(mux);
    const zorvane::MetricsHandler metricsHandler(sttSvc, ttsSvc, cfg);
    metricsHandler.RegisterRoutes(mux);
    const zorvane::UIHandler uiHandler(cfg.WyomingPort);
    uiHandler.RegisterRoutes(mux);
    const zorvane::WyomingHandler wyomingHandler(sttSvc, ttsSvc, cfg);

    const auto timeLimits = connectionTimeLimits(cfg);
    zorvane::platform::Server srv(":" + cfg.Port, mux, {.timeLimits = timeLimits});
    std::thread serverTask([&] {
        log("🚀 Zorvane 已启动在端口 " + cfg.Port);
        if (auto served = srv.listenAndServe(); !served) {
            log("服务启动失败: " + served.error().message());
            std::_Exit(1);
        }
    });
    serverTask.detach();
    auto wyomingServer = startWyoming(cfg, wyomingHandler, timeLimits.write);

    quit.wait();

    zorvane::platform::logOnlyFromThisThread();
    log("正在关闭 Zorvane...");
    srv.close();
    if (wyomingServer) wyomingServer->close();
    zorvane::platform::sweepAtShutdown();
    log("Zorvane 已关闭");
    zorvane::platform::checkLeaksBeforeExit();
    // Handlers may still run on their own threads; the process ends without waiting for them.
    std::_Exit(0);
}
