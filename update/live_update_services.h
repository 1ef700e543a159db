#pragma once

#include <memory>
#include <string>
#include <vector>

#include "install/installer_runner.h"
#include "platform/environment.h"
#include "services/service_controller.h"
#include "update/update_services.h"
#include "update/update_settings.h"

namespace tessel::update {

// The production UpdateServices: one service controller (with its own lifecycle coordinator),
// an installer over it whose loopback client follows no redirect, and the app's seeding.
class LiveUpdateServices : public UpdateServices {
 public:
  LiveUpdateServices(std::shared_ptr<services::ServiceController> controller,
                     std::shared_ptr<install::InstallerRunner> installer,
                     CodingAgentSeeding seeding);

  services::ServiceStatus status() override;
  bool tunnelRegistered() override;
  services::ServiceProcessIDs processIDs() override;
  void setTunnelEnabled(bool enabled) override;
  void stop() override;
  services::DesktopUpdateRegistrationState restoreRegistrations(bool coreEnabled,
                                                               bool tunnelEnabled) override;
  std::vector<std::string> recoverServices(bool coreEnabled, bool tunnelEnabled) override;
  // The installed runtime brought in line with the running bundle, the Tunnel not restarted.
  void prepareProductSurface(const std::string& sourceCommit) override;
  void finalizeSkillMigration() override;
  // Calls the seeding with the controller's paths; nothing when the app gave none.
  void initializeCodingAgentDefaults() override;

 private:
  std::shared_ptr<services::ServiceController> controller_;
  std::shared_ptr<install::InstallerRunner> installer_;
  CodingAgentSeeding seeding_;
};

// Makes LiveUpdateServices on `environment`: services::makeServiceController for the paths it
// is given, and an installer over that controller.
UpdateServicesFactory liveUpdateServicesFactory(platform::Environment environment,
                                                CodingAgentSeeding seeding);

}  // namespace tessel::update
