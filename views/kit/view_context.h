#pragma once

#include "app/actions/tessel_app_actions.h"
#include "app/credentials/connection_credentials_state.h"
#include "app/model/system_view_model.h"
#include "base/async/executor.h"
#include "config/tessel_localization.h"
#include "platform/main_bundle.h"
#include "platform/system_log.h"
#include "views/kit/view_platform.h"

namespace tessel::views {

// What every page is built with: the shared models it reads and changes through their
// operations, the app language, the desktop, the main bundle (its deployment record), the log
// and the main executor the pages spawn their operations on. All of it outlives the window.
struct ViewContext {
  app::TesselSystemViewModel& systemModel;
  app::ConnectionCredentialsState& credentials;
  app::TesselAppActions& appActions;
  const config::TesselLocalization& localization;
  ViewPlatform& platform;
  const platform::MainBundle& bundle;
  platform::SystemLog& log;
  base::Executor& executor;
};

}  // namespace tessel::views
