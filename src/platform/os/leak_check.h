#pragma once

namespace zorvane::platform {

// In a build with AddressSanitizer, reports what has leaked so far; elsewhere it does nothing.
// The service ends with _Exit, which skips the check the sanitizer would run at exit.
void checkLeaksBeforeExit();

}  // namespace zorvane::platform
