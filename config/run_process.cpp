/*
 * Runs one program and waits for it through a platform runner created for that call, so calls
 * share no runner object.
 */
#include "config/run_process.h"

namespace tessel::config {

ProcessExecution runProcess(const std::string& executable,
                            const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment,
                            std::optional<double> timeout) {
  platform::LiveProcessRunner runner;
  return runner.run(executable, arguments, environment, timeout);
}

}  // namespace tessel::config
