#pragma once

namespace zorvane::platform {

// The number of cores this process may run on (its CPU affinity), at least 1.
unsigned usableCores();

}  // namespace zorvane::platform
