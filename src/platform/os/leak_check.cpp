#include "platform/os/leak_check.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace zorvane::platform {

void checkLeaksBeforeExit() {
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_recoverable_leak_check();
#endif
}

}  // namespace zorvane::platform
