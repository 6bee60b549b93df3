/*
 * Blocks SIGINT and SIGTERM so that they stay pending until sigwait takes one; threads inherit the
 * mask, so blocking has to precede starting them.
 */
#include "platform/os/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace zorvane::platform {
namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void blockStopSignals() {
    sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals() { blockStopSignals(); }

void StopSignals::wait() {
    sigset_t set = stopSet();
    int taken = 0;
    while (sigwait(&set, &taken) != 0) {
    }
}

}  // namespace zorvane::platform
