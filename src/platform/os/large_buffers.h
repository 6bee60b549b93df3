#pragma once

namespace zorvane::platform {

// Makes every large buffer a mapping of its own that goes back to the system when freed. By
// default the C library raises that size to the largest buffer freed so far, after which a
// request body grown in steps is carved out of the heap and its memory stays with the
// service; a fixed size keeps the service's memory at what its requests hold now.
void returnLargeBuffersWhenFreed();

}  // namespace zorvane::platform
