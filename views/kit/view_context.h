#pragma once

#include "app/actions/tessel_app_actions.h"
#include "app/credentials/connection_credentials_state.h"
#include "app/model/permission_card_flags.h"
#include "app/model/system_view_model.h"
#include "base/async/executor.h"
#include "config/tessel_localization.h"
#include "platform/main_bundle.h"
#include "platform/system_log.h"
#include "views/kit/binding_bridge.h"
#include "views/kit/operation_runner.h"
#include "views/kit/view_platform.h"

namespace tessel::views {

// What every page is built with: the shared models it reads and changes through their
// operations, the app language, the desktop, the main bundle (its deployment record), the log
// and the main executor; the binding bridge a page binds its sync() to, and the runner it starts
// the models' operations through (spawned on the main executor, never awaited). All of it
// outlives the window.
struct ViewContext {
  app::TesselSystemViewModel& systemModel;
  app::ConnectionCredentialsState& credentials;
  app::TesselAppActions& appActions;
  const config::TesselLocalization& localization;
  ViewPlatform& platform;
  const platform::MainBundle& bundle;
  platform::SystemLog& log;
  base::Executor& executor;
  BindingBridge& bridge;
  OperationRunner& operations;
  // The stored flags every permissions card shares.
  app::PermissionCardFlags& permissionFlags;
};

}  // namespace tessel::views
