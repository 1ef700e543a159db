#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/context/context.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// The job pid `launchctl print <target>` shows: 0 when the target is not loaded (status 113) or
// shows no "pid = " line. Throws "Tessel service registration could not be inspected" for any
// other failure, "invalid Tessel launchd PID" for a pid line that is not a positive number.
pid_t tesselLaunchdPID(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& target);

// The children of `parent` in `ps -axo pid=,ppid=` order. Throws "invalid Tessel child PID" for
// a child field that is not a positive decimal number, or the listing's error.
std::vector<pid_t> tesselChildPIDs(const context::Context& ctx, const platform::ToolPaths& tools, pid_t parent);

// The absolute path of the file process `pid` executes, from /proc/<pid>/exe. Throws
// std::system_error ESRCH when there is no such process (or it is a zombie), another errno as
// met, and "Tessel service executable path is unavailable" when the path is not absolute or its
// file has been deleted.
std::string tesselProcessExecutable(pid_t pid);

// Whether a signal-0 probe of `pid` finds a process: ESRCH is gone, success or EPERM (another
// user's process) alive. Other errors throw std::system_error.
bool processExists(pid_t pid);

}  // namespace tessel::updateplatform
