#pragma once

#include <string>
#include <vector>

#include "config/app_paths.h"
#include "platform/process_runner.h"

namespace tessel::install {

// Runs the bundle's Core (paths.coreExecutable(), by absolute path, never through a shell)
// through `runner` with `arguments` and the runtime folders
// (AppPaths::runtimeDirectoryEnvironment) laid over the app's environment, so a test identity's
// Core keeps to its own state. Waits for its end without a time-out. Throws std::system_error
// when the Core cannot be started; a non-zero status is returned.
inline platform::ProcessExecution runCoreCommand(platform::ProcessRunner& runner,
                                                 const config::AppPaths& paths,
                                                 const std::vector<std::string>& arguments) {
  return runner.run(paths.coreExecutable().string(), arguments,
                    paths.runtimeDirectoryEnvironment(), std::nullopt);
}

}  // namespace tessel::install
