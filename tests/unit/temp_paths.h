#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

// A new directory under the system's temporary directory, named from `stem`.
inline std::filesystem::path makeTempDir(std::string_view stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// The paths in /tmp whose names start with `prefix`, to tell what a call left behind.
inline std::set<std::string> tmpFilesStartingWith(std::string_view prefix) {
    std::set<std::string> paths;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/tmp", error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(prefix)) paths.insert(it->path().string());
    return paths;
}
