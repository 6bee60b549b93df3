#pragma once

#include <string_view>

#include "platform/error.h"

namespace zorvane {

// What a reply to an outside client shows of a failure: its own text without the cause it carries
// ("whisper 转录失败" of "whisper 转录失败: fork/exec <path>: ..."), since a cause from below may
// name the server's programs, models or temporary files. The log keeps the whole message.
std::string_view shownFailure(const platform::Error& error);

}  // namespace zorvane
