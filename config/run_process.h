#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace tessel::config {

using platform::ProcessExecution;
using platform::ProcessExecutionTimeout;

// Runs `executable` (an absolute path) with `arguments` and the app's environment with
// `environment` laid over it, and returns its status and its stdout and stderr together.
// Waits at most `timeout` seconds when given (zero or less counts as zero). Throws
// std::system_error when the program cannot be started and ProcessExecutionTimeout when the
// time-out expired; a non-zero status is returned. Blocks the calling thread throughout.
ProcessExecution runProcess(const std::string& executable,
                            const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment = {},
                            std::optional<double> timeout = std::nullopt);

}  // namespace tessel::config
