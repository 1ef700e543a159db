/*
 * Carries the update's service calls to one service controller and one installer. Status, process,
 * registration and recovery calls go to the controller, the product surface and skill migration to
 * the installer, and the coding-agent defaults to the seeding callback. liveUpdateServicesFactory
 * returns a closure that builds a fresh set for the paths it is given.
 */
#include "update/live_update_services.h"

#include <utility>

#include "install/service_controller_installer.h"
#include "net/local_url_session_http_client.h"

namespace tessel::update {

LiveUpdateServices::LiveUpdateServices(std::shared_ptr<services::ServiceController> controller,
                                       std::shared_ptr<install::InstallerRunner> installer,
                                       CodingAgentSeeding seeding)
    : controller_(std::move(controller)),
      installer_(std::move(installer)),
      seeding_(std::move(seeding)) {}

services::ServiceStatus LiveUpdateServices::status() { return controller_->status(); }

bool LiveUpdateServices::tunnelRegistered() { return controller_->tunnelStatus().registered; }

services::ServiceProcessIDs LiveUpdateServices::processIDs() {
  return controller_->updateServiceProcessIDs();
}

void LiveUpdateServices::setTunnelEnabled(bool enabled) { controller_->setTunnelEnabled(enabled); }

void LiveUpdateServices::stop() { controller_->stop(); }

// The first start calls this before recoverServices and puts the returned Core and Tunnel states
// into the hand-off.
services::DesktopUpdateRegistrationState LiveUpdateServices::restoreRegistrations(
    bool coreEnabled, bool tunnelEnabled) {
  return controller_->restoreBackgroundServiceRegistrationsForUpdate(coreEnabled, tunnelEnabled);
}

std::vector<std::string> LiveUpdateServices::recoverServices(bool coreEnabled,
                                                             bool tunnelEnabled) {
  return controller_->recoverBackgroundServicesAfterUpdate(coreEnabled, tunnelEnabled);
}

void LiveUpdateServices::prepareProductSurface(const std::string& sourceCommit) {
  installer_->prepareInstalledTesselProductSurface(false, sourceCommit);
}

void LiveUpdateServices::finalizeSkillMigration() {
  installer_->finalizeTesselSkillMigrationAfterHealthyService();
}

void LiveUpdateServices::initializeCodingAgentDefaults() {
  if (seeding_) seeding_(controller_->paths);
}

UpdateServicesFactory liveUpdateServicesFactory(platform::Environment environment,
                                                CodingAgentSeeding seeding) {
  // The closure owns the environment and the seeding, so it can be called after this function has
  // returned and more than once; the seeding is copied into each object, which leaves it intact
  // for the next call.
  return [environment = std::move(environment),
          seeding = std::move(seeding)](const config::AppPaths& paths) {
    std::shared_ptr<services::ServiceController> controller =
        services::makeServiceController(paths, environment);
    install::InstallerOptions options;
    options.localMCPHTTPClient = std::make_shared<net::LocalURLSessionHTTPClient>();
    // The installer works through the same controller that LiveUpdateServices keeps; a second one
    // would bring a lifecycle coordinator of its own. The HTTP client must be set before the
    // options are moved away here.
    auto installer = std::make_shared<install::InstallerRunner>(
        install::makeServiceControllerInstallerService(controller), std::move(options));
    return std::unique_ptr<UpdateServices>(
        std::make_unique<LiveUpdateServices>(controller, std::move(installer), seeding));
  };
}

}  // namespace tessel::update
