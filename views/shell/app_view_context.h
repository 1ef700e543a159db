#pragma once

#include "app/shell/app_context.h"
#include "app/shell/window_content.h"
#include "base/async/executor.h"
#include "platform/main_bundle.h"
#include "platform/system_log.h"
#include "views/kit/binding_bridge.h"
#include "views/kit/operation_runner.h"
#include "views/kit/view_context.h"
#include "views/kit/view_platform.h"

namespace tessel::views {

// The views' context over the app's shared objects, with what it holds itself: the desktop, the
// binding bridge and the operation runner. Made after the app context and dropped before it;
// the bundle, the log and the executor outlive it. Main thread only.
class AppViewContext {
 public:
  AppViewContext(app::TesselAppContext& app, ViewPlatform platform,
                 const platform::MainBundle& bundle, platform::SystemLog& log,
                 base::Executor& executor);
  AppViewContext(const AppViewContext&) = delete;
  AppViewContext& operator=(const AppViewContext&) = delete;

  ViewContext& context() { return context_; }
  // The main window's content: a TesselShellView over this context.
  app::WindowContentFactory windowContent();

 private:
  ViewPlatform platform_;
  BindingBridge bridge_;
  OperationRunner operations_;
  ViewContext context_;
};

}  // namespace tessel::views
