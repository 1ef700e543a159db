#pragma once

#include <memory>

#include "app/actions/tessel_app_actions.h"
#include "app/credentials/connection_credentials_state.h"
#include "app/live/live_system.h"
#include "app/model/permission_card_flags.h"
#include "app/model/system_view_model.h"
#include "base/async/executor.h"
#include "config/tessel_localization.h"
#include "install/hosted_connection_integration.h"

namespace tessel::app {

// The objects the whole app shares, made once by main() on the main thread and kept until the
// main executor has been drained.
struct TesselAppContext {
  LiveSystemSettings settings;
  config::TesselLocalization localization;
  std::unique_ptr<TesselSystemViewModel> systemModel;
  std::unique_ptr<TesselAppActions> appActions;
  ConnectionCredentialsState credentials;
  // The source of the credential state's host configuration.
  std::unique_ptr<install::HostedConnectionIntegration> hostedConnection;
  // The permissions cards' flags, in the environment's user defaults.
  std::unique_ptr<PermissionCardFlags> permissionFlags;
};

// The live model over `settings`, the app actions over it (the start-up preparation as their
// first step, the app's recovery delays) and the hosted connection of settings.paths().
// `executor` is the main thread's and outlives the context.
std::unique_ptr<TesselAppContext> makeTesselAppContext(LiveSystemSettings settings,
                                                       config::TesselLocalization localization,
                                                       base::Executor& executor);

}  // namespace tessel::app
