#include "services/service_platform.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace tessel::services {

platform::ProcessExecution runLaunchctl(const ServicePlatform& platform,
                                        const std::vector<std::string>& arguments) {
  std::chrono::duration<double> bound = platform.launchctlTimeout;
  try {
    return platform.processRunner->run(platform.toolPaths.launchctl, arguments, {}, bound.count());
  } catch (const platform::ProcessExecutionTimeout&) {
    // launchd that does not answer is treated like a launchctl that could not be started.
    throw std::system_error(ETIMEDOUT, std::generic_category(),
                            "launchctl did not finish within " +
                                std::to_string(platform.launchctlTimeout.count()) + " ms");
  }
}

}  // namespace tessel::services
