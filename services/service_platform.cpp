#include "services/service_platform.h"

#include <unistd.h>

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
  result.uid = ::getuid();
  return result;
}

}  // namespace tessel::services
