#include "platform/formats/compression.h"

#include <zlib.h>

#include <vector>

namespace zorvane::platform {

std::size_t zlibCompressedSize(std::string_view bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<Bytef> out(size);
    // Fails only for want of memory or room, and compressBound leaves room.
    if (compress(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size())) !=
        Z_OK)
        return bytes.size();
    return size;
}

}  // namespace zorvane::platform
