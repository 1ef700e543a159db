#include "app/actions/tessel_runtime_preparation.h"

#include <exception>
#include <utility>

#include "app/model/system_view_model.h"

namespace tessel::app {

namespace {

constexpr std::string_view kSkillMigrationPendingLine =
    "Tessel Skill migration remains pending after startup.";

// The environment asks to skip the upgrade: the value "1" exactly.
bool upgradeSkipped(const RuntimePreparationSteps& steps) {
  std::optional<std::string> value =
      steps.environmentValue(skipRuntimeProductSurfaceUpgradeVariable);
  return value == "1";
}

// Whether the tunnel mode is named; none when it cannot be read.
base::Task<std::optional<bool>> namedTunnelMode(RuntimeProductServices* services) {
  try {
    bool named = co_await services->tunnelModeIsNamed();
    co_return named;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// The update client's start-up work: whether it finished this start itself; none when it failed.
base::Task<std::optional<bool>> updateStartup(const RuntimePreparationSteps* steps) {
  try {
    bool finished = co_await steps->prepareUpdateStartup();
    co_return finished;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// Marks a deferred Tunnel recovery when the Tunnel agent is enabled in named mode for a Core
// approved for start-up; an unreadable tunnel mode skips the marking.
base::Task<void> markDeferredTunnelRecovery(RuntimeProductServices* services,
                                            TesselSystemViewModel* model) {
  bool agentEnabled = co_await services->tunnelAgentEnabled();
  if (!agentEnabled) co_return;
  std::optional<bool> named = co_await namedTunnelMode(services);
  if (!named.value_or(false)) co_return;
  bool approved = co_await services->coreWasApprovedForStartup();
  if (approved) model->markPendingTunnelRecovery();
}

// The product-surface upgrade for the tunnel's current state and the bundle's source commit;
// false when it failed or the deployment record cannot be read.
base::Task<bool> upgradeProductSurface(RuntimeProductServices* services,
                                       const RuntimePreparationSteps* steps) {
  try {
    bool tunnelWasOperational = co_await services->tunnelIsRunning();
    std::optional<std::string> sourceCommit = steps->sourceCommit();
    if (!sourceCommit) co_return false;
    co_await services->prepareInstalledProductSurface(tunnelWasOperational,
                                                      std::move(*sourceCommit));
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

// Whether a step that ends the preparation on failure succeeded.
base::Task<bool> succeeds(std::function<base::Task<void>()> step) {
  try {
    co_await step();
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

base::Task<void> finalizeSkillMigration(RuntimeProductServices* services,
                                        const RuntimePreparationSteps* steps) {
  try {
    co_await services->finalizeSkillMigrationAfterHealthyService();
  } catch (const std::exception&) {
    steps->log(kSkillMigrationPendingLine);
  }
}

}  // namespace

const char* rawValue(TesselRuntimePreparation preparation) {
  return preparation == TesselRuntimePreparation::ready ? "ready" : "failed";
}

void PrintTo(TesselRuntimePreparation preparation, std::ostream* out) {
  *out << rawValue(preparation);
}

base::Task<TesselRuntimePreparation> prepareRuntimeProductSurface(RuntimePreparationSteps steps,
                                                                  TesselSystemViewModel* model) {
  using enum TesselRuntimePreparation;
  std::optional<bool> updateFinishedStart = co_await updateStartup(&steps);
  if (!updateFinishedStart) co_return failed;
  if (*updateFinishedStart || upgradeSkipped(steps) || !steps.coreConfigurationExists()) {
    co_return ready;
  }
  std::unique_ptr<RuntimeProductServices> services = steps.makeServices();
  co_await markDeferredTunnelRecovery(services.get(), model);
  bool upgraded = co_await upgradeProductSurface(services.get(), &steps);
  if (!upgraded) co_return failed;
  co_await services->reconcileBackgroundServicesOnLaunch();
  bool seeded = co_await succeeds(steps.initializeCodingAgentDefaults);
  if (!seeded) co_return failed;
  co_await finalizeSkillMigration(services.get(), &steps);
  co_return ready;
}

}  // namespace tessel::app
