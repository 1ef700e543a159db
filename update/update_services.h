#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_paths.h"
#include "services/service_status.h"
#include "services/update_recovery.h"

namespace tessel::update {

// Exactly what the update client asks of the background services, the installer and the app,
// for one product's paths. Each call blocks its thread (run them through base::background()); the
// four service changes go one after another through one lifecycle coordinator. Production:
// a services::ServiceController of its own and an install::InstallerRunner over it; tests: a
// recording fake.
class UpdateServices {
 public:
  virtual ~UpdateServices() = default;

  // The snapshots the freeze reads; none throws.
  virtual services::ServiceStatus status() = 0;
  virtual bool tunnelRegistered() = 0;
  virtual services::ServiceProcessIDs processIDs() = 0;

  // The service changes, each one coordinator operation; errors pass on.
  virtual void setTunnelEnabled(bool enabled) = 0;
  virtual void stop() = 0;
  virtual services::DesktopUpdateRegistrationState restoreRegistrations(bool coreEnabled,
                                                                       bool tunnelEnabled) = 0;
  virtual std::vector<std::string> recoverServices(bool coreEnabled, bool tunnelEnabled) = 0;

  // The installer's steps: the product surface of the installed build, and the Skill migration
  // that waits for a healthy Core.
  virtual void prepareProductSurface(const std::string& sourceCommit) = 0;
  virtual void finalizeSkillMigration() = 0;

  // The app's seeding of the coding-agent defaults (it freezes the Core itself).
  virtual void initializeCodingAgentDefaults() = 0;
};

// Makes the services of one product's paths; a flow that "builds a service controller" calls it
// once and keeps what it got for the rest of the flow.
using UpdateServicesFactory =
    std::function<std::unique_ptr<UpdateServices>(const config::AppPaths& paths)>;

}  // namespace tessel::update
