#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context/context.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// How long the processes still listed after the time limit get, once sent SIGKILL.
inline constexpr std::chrono::seconds kKillWait{2};
// The pause between two listings while waiting for processes to exit.
inline constexpr std::chrono::milliseconds kExitPollInterval{100};

// The arguments of `open` for the bundle: -g -n, an --env pair for each of HOME,
// CFFIXED_USER_HOME and KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION set to a non-blank value in this
// process's environment, then the bundle, --args, --background.
std::vector<std::string> macOSOpenArguments(const std::string& bundle);

// Starts the bundle's app through `open` and waits for `open` (never for the app). Throws
// "launch Kestrel.app: <error>: <output>".
void launchMacOSApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle);

// The identifiers of this user's processes running `executable` (cleaned), read from
// `ps -axo pid=,uid=,command=`; never this process. A listing error passes through.
std::vector<pid_t> processIDsAtExecutable(const context::Context& ctx, const platform::ToolPaths& tools,
                                          const std::string& executable);

// Parses lines "<pid> <uid> <command>": keeps the pid of a line whose uid is `user` and whose
// command is `executable` (cleaned) or begins with it and a blank, unless the pid is `self`.
// Lines without three fields or with a pid or uid that is not a decimal number are skipped.
std::vector<pid_t> processIDsFromPSOutput(std::string_view output, std::string_view executable,
                                          pid_t self = ::getpid(), uid_t user = ::getuid());

// Sends SIGTERM to this user's processes at `executable`, waits `limit` for them to exit, then
// sends SIGKILL to those still listed and waits kKillWait more. Throws "Kestrel.app did not
// exit within <limit>" when some remain, a listing error, or a signal error other than ESRCH.
void terminateMacOSExecutable(const context::Context& ctx, const platform::ToolPaths& tools,
                              const std::string& executable, std::chrono::nanoseconds limit);

}  // namespace tessel::updateplatform
