#include "platform/desktop_open.h"

#include <cstdlib>
#include <exception>

namespace tessel::platform {
namespace {

constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
constexpr double kXdgOpenTimeoutSeconds = 10;

}  // namespace

void openOnDesktop(SystemLog& log, ProcessRunner& runner, const std::string& target) {
  log.log("Opening " + target);
  // Without a desktop there is nothing to show the target on; the log line is all.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return;
  try {
    ProcessExecution execution = runner.run(kXdgOpen, {target}, {}, kXdgOpenTimeoutSeconds);
    if (execution.status != 0) {
      log.log("xdg-open " + target + " exited " + std::to_string(execution.status));
    }
  } catch (const std::exception& error) {
    log.log("xdg-open " + target + " could not run: " + error.what());
  } catch (...) {
    log.log("xdg-open " + target + " could not run");
  }
}

}  // namespace tessel::platform
