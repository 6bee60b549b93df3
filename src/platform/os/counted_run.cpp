#include "platform/os/counted_run.h"

#include <utility>

#include "platform/metrics/metrics.h"

namespace zorvane::platform {
namespace {

metrics::RunOutcome outcomeOf(RunEnd end) {
    using metrics::RunOutcome;
    switch (end.ending) {
        case Ending::exited: return end.number == 0 ? RunOutcome::ok : RunOutcome::failed;
        case Ending::killed: return RunOutcome::killed;
        case Ending::notFound: return RunOutcome::notFound;
        case Ending::notStarted:
        case Ending::unseen: return RunOutcome::failed;
    }
    std::unreachable();
}

}  // namespace

void countRun(const std::string& program, RunEnd end, std::chrono::nanoseconds took) {
    metrics::countProgramRun(program, outcomeOf(end), took);
}

}  // namespace zorvane::platform
