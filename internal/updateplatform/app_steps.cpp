/*
 * Chooses for each app step between product builds and the standalone app, depending on the plan.
 * In product mode the expected identity is derived from the journal by TesselPlanMetadata, so
 * checking and stopping work from the same source. Both steps dereference `journal.macOS` without
 * testing it: the journal must carry a macOS plan, which updateengine's Validate demands of Darwin
 * journals.
 */
#include "internal/updateplatform/app_steps.h"

#include "internal/faulthooks/fault_hooks.h"
#include "internal/updateplatform/app_metadata.h"
#include "internal/updateplatform/app_processes.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/darwin_driver.h"
#include "internal/updateplatform/release_environment.h"
#include "internal/updateplatform/standalone_checks.h"

namespace tessel::updateplatform {

// Looks only at whether the namespace is filled in; whether it is an accepted one is settled by
// the journal's validation.
bool productMode(const updateengine::MacOSPlan& plan) { return !plan.productNamespace.empty(); }

void validateApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                 BuildSide side, const updateengine::Transaction& journal) {
  if (productMode(*journal.macOS)) {
    ValidateTesselApp(ctx, tools, bundle, TesselPlanMetadata(side, journal));
    return;
  }
  validateMacOSApp(ctx, tools, bundle, side == BuildSide::source ? journal.sourceVersion : journal.targetVersion);
}

void terminateApp(const context::Context& ctx, const platform::ToolPaths& tools,
                  const updateengine::Transaction& journal) {
  const updateengine::MacOSPlan& plan = *journal.macOS;
  if (!productMode(plan)) {
    terminateMacOSApp(ctx, tools, plan.targetAppPath, faulthooks::scaled(kAppStopLimit));
    return;
  }
  // The display name of the source build: the app that runs at the installed path.
  const std::string displayName = TesselPlanMetadata(BuildSide::source, journal).displayName;
  // cleanPath drops a trailing slash, so the joined path has the form that the ps lines are
  // compared with.
  const std::string executable = cleanPath(plan.targetAppPath) + "/Contents/MacOS/" + displayName;
  terminateMacOSExecutable(ctx, tools, executable, faulthooks::scaled(kAppStopLimit));
}

}  // namespace tessel::updateplatform
