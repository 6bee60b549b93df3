#include "handler/ui/ui_handler.h"

#include <algorithm>
#include <string>

#include "config/config.h"
#include "handler/common/json_reply.h"
#include "handler/ui/page_choices.h"

namespace zorvane {
namespace {

constexpr std::string_view prefix = "/ui/";

// The page talks only to the service itself; recorded and synthesized audio play from blob: URLs.
constexpr std::string_view contentSecurityPolicy =
    "default-src 'self'; media-src 'self' blob:; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace

UIHandler::UIHandler(std::string_view wyomingPort) {
    auto port = parseWyomingPort(wyomingPort).value_or(std::nullopt);
    for (const EmbeddedFile& file : uiFiles()) files_.push_back({file.name, withChoices(file.bytes, port)});
}

void UIHandler::RegisterRoutes(platform::Router& mux) const {
    mux.handleSubtree(std::string(prefix), [this](auto& r, auto& w) { handleFile(r, w); },
                      platform::Runs::onEventLoop);
}

void UIHandler::handleFile(platform::Request& r, platform::Response& w) const {
    if (r.method() != "HEAD" && !methodAllowed(r, w, "GET")) return;
    auto file = fileFor(r.path());
    if (!file) return platform::Router::answerUnrouted(r, w);
    w.setHeader("Content-Type", std::string(uiMediaType(file->name)));
    w.setHeader("Content-Security-Policy", std::string(contentSecurityPolicy));
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.setHeader("Cache-Control", "no-cache");
    w.writeBody(std::string(file->bytes));
}

std::optional<EmbeddedFile> UIHandler::fileFor(std::string_view path) const {
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view name = path.substr(prefix.size());
    if (name.empty()) name = "index.html";
    auto found = std::ranges::find(files_, name, &ServedFile::name);
    if (found == files_.end()) return std::nullopt;
    return EmbeddedFile{found->name, found->bytes};
}

std::string_view uiMediaType(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace zorvane
