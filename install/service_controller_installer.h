#pragma once

#include <memory>

#include "install/installer_service.h"
#include "services/legacy_desktop_runtime_migration.h"
#include "services/service_controller.h"

namespace tessel::install {

// The installer's live service: every operation forwards to `controller`, and its environment
// is the controller's platform.
// withLifecycleTransaction runs its body as one operation of the controller's lifecycle
// coordinator and blocks until it has run; the handle the body gets changes the agents only
// through the controller's ...WithinLifecycle operations, so the body never submits to the
// coordinator it runs on. beginLegacyMigration begins a LegacyDesktopRuntimeMigration of
// `legacy` over the controller's paths and platform; the transaction it returns rolls back when
// released unfinished.
std::shared_ptr<InstallerService> makeServiceControllerInstallerService(
    std::shared_ptr<services::ServiceController> controller,
    services::LegacyDesktopRuntimeSet legacy = services::LegacyDesktopRuntimeSet::production());

}  // namespace tessel::install
