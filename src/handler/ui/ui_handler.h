#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handler/ui/ui_files.h"
#include "platform/http/router.h"

namespace zorvane {

// GET /ui/: the page to try the service, from files compiled into the program, with the
// choices from the service's tables and whether the Wyoming listener is on filled in.
class UIHandler {
public:
    // `wyomingPort`: the setting as given; a value that names no port shows the listener off.
    explicit UIHandler(std::string_view wyomingPort);

    void RegisterRoutes(platform::Router& mux) const;
    void handleFile(platform::Request& r, platform::Response& w) const;

    // The file a path under "/ui/" names ("/ui/" itself is index.html), its choices filled in,
    // if any.
    std::optional<EmbeddedFile> fileFor(std::string_view path) const;

private:
    struct ServedFile {
        std::string_view name;
        std::string bytes;
    };
    std::vector<ServedFile> files_;
};

// The media type of a file by its name's extension.
std::string_view uiMediaType(std::string_view name);

}  // namespace zorvane
