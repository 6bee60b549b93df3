#include "platform/os/counted_run.h"

#include <system_error>

#include "platform/metrics/metrics.h"

namespace zorvane::platform {
namespace {

// From the failure messages runProgram gives: a failed look-up, a path that names nothing,
// an end by a signal, or anything else.
metrics::RunOutcome outcomeOf(const std::optional<Error>& failure) {
    if (!failure) return metrics::RunOutcome::ok;
    std::string_view message = failure->message();
    if (message.starts_with("exec: ")) return metrics::RunOutcome::notFound;
    if (message.starts_with("fork/exec ") && message.ends_with(std::generic_category().message(ENOENT))) return metrics::RunOutcome::notFound;
    if (message.starts_with("signal: ")) return metrics::RunOutcome::killed;
    return metrics::RunOutcome::failed;
}

}  // namespace

void countRun(const std::string& program, const std::optional<Error>& failure, std::chrono::nanoseconds took) {
    metrics::countProgramRun(program, outcomeOf(failure), took);
}

}  // namespace zorvane::platform
