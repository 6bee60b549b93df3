#pragma once

#include <string>

namespace zorvane::platform {

// What requests still in flight have started or created: the process groups of their outside
// programs and their temporary files. The service ends without waiting for those requests, so
// this is what keeps their children from running on and their files from staying behind.

// A child started as the leader of process group `group`. False once the sweep has begun; the
// group has then been sent SIGKILL already.
bool registerChildGroup(int group);
// Called when the leader of `group` has ended, before it is reaped. True: the group has left the
// registry and the leader may be reaped. False once the sweep has begun: the leader must then stay
// unreaped, since its number, and with it the group, would otherwise be free for another process
// to take while the sweep may still signal the group.
bool releaseChildGroup(int group);

void registerTempFile(const std::string& path);
void forgetTempFile(const std::string& path);

// Sends SIGTERM to every live group, then SIGKILL to those still there after a short grace,
// and removes every live temporary file. Returns within a fraction of a second.
void sweepAtShutdown();

}  // namespace zorvane::platform
