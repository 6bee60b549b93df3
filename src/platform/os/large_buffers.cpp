#include "platform/os/large_buffers.h"

#include <malloc.h>

namespace zorvane::platform {

void returnLargeBuffersWhenFreed() {
    // The C library's own starting size; setting it stops the raising.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace zorvane::platform
