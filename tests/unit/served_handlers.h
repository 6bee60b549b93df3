#pragma once

#include <functional>

#include "config/config.h"
#include "handler/native/stt_handler.h"
#include "handler/native/tts_handler.h"
#include "platform/http/router.h"
#include "served_router.h"
#include "service/stt_service.h"
#include "service/tts_service.h"

// The service's native handlers, on engines made from `cfg`, served by the real server in this
// process. `addRoutes` may add routes of a test's own.
struct ServedHandlers {
    zorvane::Config cfg;
    zorvane::STTService stt = zorvane::NewSTTService(cfg);
    zorvane::TTSService tts{cfg.TempDir};
    zorvane::STTHandler sttHandler = zorvane::NewSTTHandler(stt, cfg);
    zorvane::TTSHandler ttsHandler = zorvane::NewTTSHandler(tts);
    zorvane::platform::Router router;
    ServedRouter served;

    using RouteAdder = std::function<void(zorvane::platform::Router&)>;

    explicit ServedHandlers(zorvane::Config config, zorvane::platform::ServerOptions options = {},
                            const RouteAdder& addRoutes = {})
        : cfg(std::move(config)), router(routes(addRoutes)), served(router, options) {}

    unsigned short port() const { return served.port(); }

private:
    zorvane::platform::Router routes(const RouteAdder& addRoutes) {
        zorvane::platform::Router all;
        sttHandler.SetTTSService(tts);
        sttHandler.RegisterRoutes(all);
        ttsHandler.RegisterRoutes(all);
        if (addRoutes) addRoutes(all);
        return all;
    }
};
