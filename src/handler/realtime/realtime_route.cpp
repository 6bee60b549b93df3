#include "handler/realtime/realtime_route.h"

#include <algorithm>

#include "handler/common/api_key.h"
#include "handler/openai/errors.h"
#include "handler/realtime/realtime_session.h"
#include "platform/formats/constant_time.h"

namespace zorvane {
namespace {

// Browsers cannot set a header on a WebSocket, so their clients offer the key as a subprotocol.
constexpr std::string_view keyProtocolPrefix = "openai-insecure-api-key.";
// The subprotocol a client that offers any expects to be chosen.
constexpr std::string_view realtimeProtocol = "realtime";
// A session closes after this long with no event from its client.
constexpr std::chrono::minutes idleLimit{10};

bool keyOffered(const std::vector<std::string>& offered, std::string_view key) {
    return std::ranges::any_of(offered, [key](std::string_view protocol) {
        return protocol.starts_with(keyProtocolPrefix) &&
               platform::equalInConstantTime(protocol.substr(keyProtocolPrefix.size()), key);
    });
}

}  // namespace

RealtimeRoute::RealtimeRoute(const STTService& stt, const Config& cfg)
    : stt(&stt), cfg(&cfg), cors(CorsPolicy::fromSetting(cfg.CorsOrigins)) {}

void RealtimeRoute::RegisterRoutes(platform::Router& mux) const {
    mux.handle("/v1/realtime", [this](platform::Request& r, platform::Response& w) { handle(r, w); },
               platform::Runs::onEventLoop);
}

void RealtimeRoute::handle(platform::Request& r, platform::Response& w) const {
    namespace websocket = platform::websocket;
    std::vector<std::string> offered = websocket::offeredSubprotocols(r);
    if (!keyMatches(r, cfg->APIKey) && !keyOffered(offered, cfg->APIKey))
        return writeOpenAIError(w, 401, "Incorrect API key provided.", "", "invalid_api_key");
    if (!cors.allowsSocketFrom(r))
        return writeOpenAIError(w, 403, "The origin " + std::string(r.header("Origin").value_or("")) +
                                            " may not open a socket here.");
    if (!websocket::isUpgrade(r)) {
        w.setHeader("Upgrade", "websocket");
        return writeOpenAIError(w, 426, "This route is a WebSocket: " + r.method() + " " + r.path() +
                                            " needs an upgrade to one.");
    }
    bool offersRealtime = std::ranges::find(offered, realtimeProtocol) != offered.end();
    const STTService& engine = *stt;
    w.acceptWebSocket({.subprotocol = offersRealtime ? std::string(realtimeProtocol) : std::string(),
                       .makeConversation =
                           [&engine](std::shared_ptr<websocket::Peer> peer) {
                               return std::make_unique<RealtimeSession>(engine, std::move(peer));
                           },
                       .idleLimit = idleLimit});
}

}  // namespace zorvane
