#pragma once

#include <optional>
#include <string_view>

#include "handler/ui/ui_files.h"
#include "platform/http/router.h"

namespace zorvane {

// GET /ui/: the page to try the service, from files compiled into the program, with the
// choices from the service's tables filled in.
class UIHandler {
public:
    void RegisterRoutes(platform::Router& mux) const;
    void handleFile(platform::Request& r, platform::Response& w) const;
};

// The compiled-in file a path under "/ui/" names ("/ui/" itself is index.html), its choices
// filled in, if any.
std::optional<EmbeddedFile> uiFileFor(std::string_view path);

// The media type of a file by its name's extension.
std::string_view uiMediaType(std::string_view name);

}  // namespace zorvane
