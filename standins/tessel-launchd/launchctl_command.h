#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tessel::standins::launchd {

// A service target "gui/<uid>/<label>".
struct ServiceTarget {
  uid_t uid = 0;
  std::string label{};

  bool operator==(const ServiceTarget&) const = default;
};

// The target named by `text`; none unless it is "gui/", a decimal uid, "/" and a non-empty label.
std::optional<ServiceTarget> parseServiceTarget(std::string_view text);

// The uid of a domain target "gui/<uid>"; none for any other text.
std::optional<uid_t> parseDomainTarget(std::string_view text);

// What one launchctl run prints and exits with.
struct LaunchctlResult {
  int exitStatus = 0;
  std::string standardOutput{};
  std::string standardError{};

  bool operator==(const LaunchctlResult&) const = default;
};

// How the launchctl face reaches the daemon: the answer to a request, starting the daemon when
// `start` is true; none when `start` is false and no daemon runs. Throws
// platform::ServiceManagementError when the daemon cannot be reached.
using DaemonChannel =
    std::function<std::optional<base::Json>(const base::Json& request, bool start)>;

// Runs one launchctl command line (the arguments after the program name) for the user `uid`:
//   print <target>                 exit 0 with the job's state and pid; 113 when not loaded
//   kickstart [-k] <target>        start now; -k stops a running job first
//   bootout <target>               unload (the registration stays enabled)
//   bootstrap gui/<uid> <plist>    load a definition
//   list                           the loaded jobs
//   approve|deny <target>          approval of a registered agent
//   x-shutdown                     stop every job, print their pids, end the daemon
// Anything else exits 64 with a usage message; a target of another user exits 113.
LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments, uid_t uid,
                             const DaemonChannel& daemon);

// `print`'s text for a job as the daemon describes it: the header line, then tab-indented
// "key = value" lines with `state = ...` and, while a process exists, `pid = N` before the
// program and its arguments.
std::string formatPrint(const ServiceTarget& target, const base::Json& job);

// `list`'s text: a "PID\tStatus\tLabel" header and one line per job ("-" for no process).
std::string formatList(const base::Json& jobs);

// The launchctl program: records the call, applies the "launchctl" knobs ({"<verb>": {"exit": N,
// "output": text, "delay": seconds}}), then runs the command against the daemon of $HOME,
// starting it from `daemonProgram` when needed. Prints and returns the exit status.
int runLaunchctlProgram(const std::vector<std::string>& arguments,
                        const std::filesystem::path& daemonProgram);

}  // namespace tessel::standins::launchd
