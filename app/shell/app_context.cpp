/*
 * Builds the app's shared objects in dependency order: the view model comes first, because the
 * actions and their preparation step both refer to it.
 */
#include "app/shell/app_context.h"

#include "app/actions/tessel_runtime_preparation.h"

namespace tessel::app {

std::unique_ptr<TesselAppContext> makeTesselAppContext(LiveSystemSettings settings,
                                                       config::TesselLocalization localization,
                                                       base::Executor& executor) {
  auto context = std::make_unique<TesselAppContext>();
  context->settings = settings;
  context->localization = localization;
  context->systemModel = makeLiveSystemViewModel(settings, localization, executor);
  TesselSystemViewModel* model = context->systemModel.get();
  // Copies the settings but only borrows the model. That holds because the context declares
  // systemModel before appActions, so the actions holding this closure are destroyed first.
  auto prepare = [settings, model] {
    return prepareRuntimeProductSurface(liveRuntimePreparationSteps(settings), model);
  };
  context->appActions = std::make_unique<TesselAppActions>(
      *model, std::move(prepare), TesselAppActions::appServiceRecoveryDelays());
  context->hostedConnection = std::make_unique<install::HostedConnectionIntegration>(
      settings.paths(), settings.environment);
  context->permissionFlags = std::make_unique<PermissionCardFlags>(settings.environment.defaults);
  return context;
}

}  // namespace tessel::app
