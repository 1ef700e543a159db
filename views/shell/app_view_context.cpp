/*
 * Joins the app's shared objects and the view objects held here into one ViewContext, and hands
 * out a factory that builds the shell view over it.
 */
#include "views/shell/app_view_context.h"

#include "views/shell/tessel_shell_view.h"

namespace tessel::views {

// context_ refers to platform_, bridge_ and operations_, so it has to stay declared after them.
AppViewContext::AppViewContext(app::TesselAppContext& app, ViewPlatform platform,
                               const platform::MainBundle& bundle, platform::SystemLog& log,
                               base::Executor& executor)
    : platform_(std::move(platform)),
      bridge_(*app.systemModel, app.credentials, *app.appActions),
      operations_(executor, log),
      context_{
          .systemModel = *app.systemModel,
          .credentials = app.credentials,
          .appActions = *app.appActions,
          .localization = app.localization,
          .platform = platform_,
          .bundle = bundle,
          .log = log,
          .executor = executor,
          .bridge = bridge_,
          .operations = operations_,
          .permissionFlags = *app.permissionFlags,
      } {}

app::WindowContentFactory AppViewContext::windowContent() {
  // Captures `this`, so this object must outlive the factory's use and the views made by it.
  return [this](QWidget* parent) -> QWidget* { return new TesselShellView(context_, parent); };
}

}  // namespace tessel::views
