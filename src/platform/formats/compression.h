#pragma once

#include <cstddef>
#include <string_view>

namespace zorvane::platform {

// The size of `bytes` compressed by zlib at its default level, as one zlib stream.
std::size_t zlibCompressedSize(std::string_view bytes);

}  // namespace zorvane::platform
