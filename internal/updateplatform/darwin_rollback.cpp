/*
 * Takes an update back to the source build, whether or not the bundles were already swapped.
 * Rollback stops the target's services and app, reads which build lies at each path, restores the
 * source bundle from that evidence, clears the hand-off and writes the notice. Later steps run
 * inside Collected, so one failure does not keep the next from being tried, and the failures are
 * thrown together. Only when nothing has failed and the app or a service was in use does
 * reopenSourceApp start the restored app and wait for its proof.
 */
#include "internal/updateplatform/darwin_driver.h"

#include "base/error.h"
#include "base/text.h"
#include "internal/updateengine/health.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateplatform/app_processes.h"
#include "internal/updateplatform/app_steps.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/updateplatform/driver_crash_points.h"
#include "internal/updateplatform/driver_messages.h"
#include "internal/updateplatform/file_utilities.h"
#include "internal/updateplatform/handoff_wait.h"
#include "internal/updateplatform/rollback_restore.h"
#include "internal/updateplatform/service_checks.h"
#include "internal/updateplatform/service_stop.h"

namespace tessel::updateplatform {
namespace {

using updateengine::MacOSPlan;
using updateengine::Transaction;

// The failures of a rollback's later steps, each kept so the others still run.
class Collected {
 public:
  // Runs `step`; what it throws is kept, wrapped in `format` when one is given.
  template <typename Step>
  void run(const char* format, Step&& step) {
    try {
      step();
    } catch (const std::exception& error) {
      // With a null format the text and the kind of the error are kept as they are, for steps
      // whose messages need no prefix.
      errors_.push_back(format ? updateengine::wrapIn(format, {}, error) : base::Error(error.what(), base::kindOf(error)));
    }
  }
  bool empty() const { return errors_.empty(); }
  // Throws the kept failures joined, one per line.
  void throwIfAny() const {
    if (!errors_.empty()) throw base::join(errors_);
  }

 private:
  std::vector<base::Error> errors_;
};

// The standalone check of the restored Core, by the registration word the restored app reported.
void checkRestoredCore(const context::Context& ctx, const Transaction& journal, const MacOSHandoff& handoff) {
  const MacOSPlan& plan = *journal.macOS;
  // Unlike the trial, which adds a warning, a registration that awaits approval is accepted here
  // silently and without a health check.
  if (handoff.coreRegistration == kRegistrationEnabled) {
    if (base::trimBlanksAndLineBreaks(plan.healthURL).empty()) throw base::Error(kRollbackNeedsHealthURL);
    try {
      updateengine::WaitForVersion(ctx, {plan.healthURL}, journal.sourceVersion,
                                   faulthooks::scaled(kSourceCoreVersionWait));
    } catch (const std::exception& error) {
      throw updateengine::wrapIn(kRestoredCoreHealthFailed, {}, error);
    }
  } else if (handoff.coreRegistration != kRegistrationRequiresApproval) {
    throw base::Error(updateengine::fillIn(kSourceCoreRegistrationUnusable, {handoff.coreRegistration}));
  }
}

// Opens the restored app and proves it came back: its hand-off for the source version, then its
// services (product mode) or its Core (standalone mode). Failures are collected.
void reopenSourceApp(const context::Context& ctx, const platform::ToolPaths& tools, const Transaction& journal,
                     const std::filesystem::path& root, Collected& collected) {
  const MacOSPlan& plan = *journal.macOS;
  bool relaunched = false;
  collected.run(kRestartSourceApp, [&] {
    launchMacOSApp(ctx, tools, plan.targetAppPath);
    // run() swallows what the launch throws, so this flag is the only sign that the launch
    // returned normally.
    relaunched = true;
  });
  faulthooks::crashPoint(kRollbackRelaunched);
  // Without a launched app no hand-off can be expected, and waiting would only spend the whole
  // budget before failing again.
  if (!relaunched) return;
  std::optional<MacOSHandoff> handoff;
  collected.run(kSourceRollbackHandoffFailed, [&] {
    // The transaction identifier is the same as in the trial, but the version asked for is the
    // source version.
    handoff = waitForMacOSHandoff(ctx, plan.handoffPath, journal.transactionID, journal.sourceVersion,
                                  faulthooks::scaled(kHandoffWait));
  });
  if (!handoff) return;
  // Product mode checks the services even if the Core was off; standalone mode has nothing more to
  // prove in that case.
  if (productMode(plan)) {
    collected.run(nullptr, [&] { verifyTesselHandoff(ctx, tools, BuildSide::source, journal, *handoff, root); });
  } else if (plan.coreWasEnabled) {
    collected.run(nullptr, [&] { checkRestoredCore(ctx, journal, *handoff); });
  }
}

}  // namespace

void DarwinDriver::Rollback(const context::Context& ctx, const Transaction& journal) {
  const MacOSPlan& plan = this->plan(journal);
  const bool product = productMode(plan);
  // This runs outside Collected: if the services cannot be stopped, the error ends the rollback
  // before the app is stopped or a bundle is moved.
  if (product) stopTesselServicesForRollback(ctx, tools_, journal, store_.root);

  Collected collected;
  collected.run(kStopTargetApp, [&] { terminateApp(ctx, tools_, journal); });
  faulthooks::crashPoint(kRollbackAppStopped);
  // The builds are read from disk instead of assumed, since the update may have ended before or
  // after the swap. Both readings must come before the restore, which moves the bundles.
  const std::string active = rollbackIdentity(ctx, tools_, plan.targetAppPath, journal);
  const std::string trial = rollbackIdentity(ctx, tools_, plan.trialAppPath, journal);
  collected.run(nullptr, [&] {
    restoreMacOSRollbackApp(plan.targetAppPath, plan.trialAppPath, active, trial, sourceIdentity(journal),
                            targetIdentity(journal));
  });
  faulthooks::crashPoint(kRollbackRestored);
  // After a failed stop or restore this check is skipped, so its error does not pile up on the one
  // that caused it.
  if (collected.empty()) {
    collected.run(kRestoredSourceAppInvalid,
                  [&] { validateApp(ctx, tools_, plan.targetAppPath, BuildSide::source, journal); });
  }
  // A hand-off left by the target app carries this same transaction identifier but the target
  // version, so the wait for the source app would end at once with a version mismatch.
  collected.run(kRemoveTargetHandoff, [&] { removeIfExists(plan.handoffPath); });
  faulthooks::crashPoint(kRollbackHandoffRemoved);
  collected.run(kWriteRollbackResult, [&] { writePendingResult(plan.resultPath, updateengine::rollbackNotice(journal)); });
  faulthooks::crashPoint(kRollbackNoticeWritten);

  // One of the three is enough: an app that was closed is still reopened when its Core was
  // enabled.
  const bool inUse = plan.appWasRunning || plan.coreWasEnabled || plan.tunnelEnabled;
  // When nothing was in use and nothing failed, throwIfAny does nothing and the next line ends the
  // rollback with the app left closed. With a failure kept, it throws here and the app is not
  // reopened.
  if (!inUse || !collected.empty()) collected.throwIfAny();
  if (!inUse) return;

  reopenSourceApp(ctx, tools_, journal, store_.root, collected);
  collected.throwIfAny();
}

}  // namespace tessel::updateplatform
