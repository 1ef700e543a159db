#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace tessel::update {

// The one variable every system tool of the update client gets: nothing of the app's own
// environment reaches them.
inline constexpr const char* kToolSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// How long a tool killed at its limit or on a stop may take to end before the run reports.
inline constexpr std::chrono::milliseconds kToolKillWait{1000};

// Runs the update client's system tools: no state, one tool at a time.
namespace TesselUpdateProcess {

// Runs `executable` (an absolute path, never searched for) with `arguments`, the environment
// PATH=kToolSearchPath alone and all three standard streams on the null device, and returns once
// it has exited with status 0. A tool still running after `limit` (monotonic clock) or when
// `stop` is stopped gets SIGKILL and at most kToolKillWait to end. Throws
// TesselUpdateError(invalidArtifact) for any other status, a death by signal or the limit,
// base::CancellationError on a stop, and the start's std::system_error unchanged.
void run(const std::string& executable, const std::vector<std::string>& arguments,
         std::chrono::duration<double> limit, std::stop_token stop);

}  // namespace TesselUpdateProcess
}  // namespace tessel::update
