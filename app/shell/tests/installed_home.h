#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "config/app_paths.h"
#include "install/installer_runner.h"
#include "install/service_controller_installer.h"
#include "platform/system_log.h"
#include "services/service_controller.h"

namespace tessel::app::testing {

// Sets the test bundle's home up from scratch with a quick tunnel through the real installer, as
// the hosted account flow would, leaving the services running.
inline install::InstallResult installQuickTunnel(
    const config::AppPaths& paths, std::shared_ptr<services::ServiceController> controller,
    std::shared_ptr<platform::SystemLog> log) {
  std::filesystem::remove_all(paths.applicationSupportDirectory());
  install::InstallerOptions options;
  options.log = std::move(log);
  install::InstallerRunner installer(
      install::makeServiceControllerInstallerService(std::move(controller)), options);
  install::InstallRequest request;
  request.mode = config::TunnelMode::quick;
  return installer.run(request, "https://test.tessel.example",
                       "https://mcp.test.tessel.example/mcp", std::string(40, 'c'));
}

}  // namespace tessel::app::testing
