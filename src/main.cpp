#include <signal.h>

#include <cstdlib>
#include <thread>

#include "config/config.h"
#include "platform/http_server.h"
#include "platform/logger.h"
#include "platform/router.h"
#include "platform/stop_signals.h"

using zorvane::platform::log;

int main() {
    // A client that goes away must not end the service through a failed write.
    signal(SIGPIPE, SIG_IGN);

    log("🎤 Zorvane (STT + TTS) 启动中...");
    const zorvane::Config cfg = zorvane::Load();
    log("配置: 端口=" + cfg.Port + ", WhisperBinary=" + cfg.WhisperBinary + ", WhisperModel=" + cfg.WhisperModel +
        ", Language=" + cfg.WhisperLanguage);

    zorvane::platform::Router mux;

    zorvane::platform::Server srv(":" + cfg.Port, mux);
    std::thread serverTask([&] {
        log("🚀 Zorvane 已启动在端口 " + cfg.Port);
        if (auto served = srv.listenAndServe(); !served) {
            log("服务启动失败: " + served.error().message());
            std::_Exit(1);
        }
    });

    zorvane::platform::StopSignals quit;
    quit.wait();

    log("正在关闭 Zorvane...");
    srv.close();
    log("Zorvane 已关闭");
    // Handlers may still run on their own threads; the process ends without waiting for them.
    std::_Exit(0);
}
