#include "services/service_platform.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "platform/process_runner.h"

namespace tessel::services {

ServicePlatform ServicePlatform::live() {
  std::shared_ptr<platform::MainBundle> bundle = platform::makeLiveMainBundle();
  ServicePlatform result = live(bundle->bundlePath().value_or(std::filesystem::path()));
  result.mainBundle = std::move(bundle);
  return result;
}

ServicePlatform ServicePlatform::live(const std::filesystem::path& appBundle) {
  auto log = std::make_shared<platform::StandardSystemLog>();
  ServicePlatform result;
  result.serviceManagement = std::make_shared<platform::LaunchdServiceManagement>(
      appBundle, platform::LaunchdClientOptions::live(), log);
  result.processRunner = std::make_shared<platform::LiveProcessRunner>();
  result.clock = std::make_shared<base::SteadyClock>();
  result.log = log;
  result.mainBundle = platform::makeLiveMainBundle();
  result.toolPaths = platform::buildToolPaths();
  result.opener = liveFolderOpener(result.log, result.processRunner);
  result.uid = ::getuid();
  return result;
}

namespace {

constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
constexpr double kXdgOpenTimeoutSeconds = 10;

}  // namespace

FolderOpener liveFolderOpener(std::shared_ptr<platform::SystemLog> log,
                              std::shared_ptr<platform::ProcessRunner> runner) {
  return [log = std::move(log), runner = std::move(runner)](const std::filesystem::path& folder) {
    log->log("Opening " + folder.string());
    // Without a desktop there is nothing to show the folder on; the log line is all.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    try {
      platform::ProcessExecution execution =
          runner->run(kXdgOpen, {folder.string()}, {}, kXdgOpenTimeoutSeconds);
      if (execution.status != 0) {
        log->log("xdg-open " + folder.string() + " exited " + std::to_string(execution.status));
      }
    } catch (const std::exception& error) {
      log->log("xdg-open " + folder.string() + " could not run: " + error.what());
    } catch (...) {
      log->log("xdg-open " + folder.string() + " could not run");
    }
  };
}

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
