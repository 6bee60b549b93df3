#pragma once

#include <span>
#include <string_view>

namespace zorvane {

// A file of the try-it page, compiled into the program.
struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// The files of src/handler/ui/page/, by name; defined by a source generated at build time.
std::span<const EmbeddedFile> uiFiles();

}  // namespace zorvane
