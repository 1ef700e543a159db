/*
 * Puts a prepared app bundle in the place of the installed one and finds out whether the new build
 * works. PrepareTrial does its checks while the installed app is still in place, then stops it,
 * swaps the two bundles and opens the new one. VerifyTrial must come after it, because it waits
 * for the hand-off that the opened app leaves. Both get their paths through plan(), which throws
 * before any step when the journal breaks a rule. After the swap the installed path holds the
 * target build and the trial path holds the source build, which is what Rollback later looks for.
 */
#include "internal/updateplatform/darwin_driver.h"

#include "base/error.h"
#include "base/text.h"
#include "internal/updateengine/health.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateplatform/app_processes.h"
#include "internal/updateplatform/app_steps.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/updateplatform/driver_crash_points.h"
#include "internal/updateplatform/driver_messages.h"
#include "internal/updateplatform/file_utilities.h"
#include "internal/updateplatform/handoff_wait.h"
#include "internal/updateplatform/plan.h"
#include "internal/updateplatform/service_checks.h"
#include "internal/updateplatform/standalone_checks.h"

namespace tessel::updateplatform {
namespace {

using updateengine::MacOSPlan;
using updateengine::Transaction;
using updateengine::wrapIn;

updateengine::Store storeOf(std::string_view root) {
  // The constructor's initialiser list calls this, so a blank root throws before a driver exists.
  if (base::trimBlanksAndLineBreaks(root).empty()) throw base::Error(kMacOSUpdateRootRequired);
  return updateengine::NewStore(root);
}

std::string folderOf(const std::string& path) {
  // "/Applications/A.app" and "/Applications/B.app" both give "/Applications", which is how plan()
  // recognises siblings.
  return std::filesystem::path(cleanPath(path)).parent_path().string();
}

// Runs `step`, wrapping what it throws in `format`.
template <typename Step>
void wrapped(const char* format, Step&& step) {
  try {
    step();
  } catch (const std::exception& error) {
    throw wrapIn(format, {}, error);
  }
}

// The warnings and checks of the Core's registration word after the new app's start.
void checkTargetCore(const context::Context& ctx, const Transaction& journal, const MacOSHandoff& handoff,
                     std::vector<std::string>& warnings) {
  const MacOSPlan& plan = *journal.macOS;
  // A Core that was off before the update is not checked, whatever word the hand-off carries.
  if (!plan.coreWasEnabled) return;
  if (handoff.coreRegistration == kRegistrationEnabled) {
    // An enabled Core is proved only by its answer at this URL, so a blank one fails the trial
    // instead of letting it pass unproved.
    if (base::trimBlanksAndLineBreaks(plan.healthURL).empty()) throw base::Error(kTrialNeedsHealthURL);
    wrapped(kTargetCoreHealthFailed, [&] {
      updateengine::WaitForVersion(ctx, {plan.healthURL}, journal.targetVersion,
                                   faulthooks::scaled(kCoreVersionWait));
    });
  } else if (handoff.coreRegistration == kRegistrationRequiresApproval) {
    // Waiting for the user's approval does not fail the trial, and no version check is made for
    // this Core.
    warnings.emplace_back(kApprovalWarning);
  } else {
    // Each remaining word lands here, an empty one included.
    throw base::Error(updateengine::fillIn(kTargetCoreRegistrationUnusable, {handoff.coreRegistration}));
  }
}

}  // namespace

DarwinDriver::DarwinDriver(std::string_view root, platform::ToolPaths tools)
    : store_(storeOf(root)), tools_(std::move(tools)) {}

const MacOSPlan& DarwinDriver::plan(const Transaction& journal) const {
  // The other methods dereference journal.macOS without a check of their own because this line has
  // already proved it is set.
  if (journal.platform != "darwin" || !journal.macOS) throw base::Error(kMacOSPlanRequired);
  const MacOSPlan& plan = *journal.macOS;
  // In product mode this check comes first, so its error is reported ahead of the general path
  // rules below.
  if (productMode(plan)) ValidateTesselPlan(store_.root, journal);
  if (base::trimBlanksAndLineBreaks(plan.targetAppPath).empty() ||
      base::trimBlanksAndLineBreaks(plan.trialAppPath).empty()) {
    throw base::Error(kAppPathsRequired);
  }
  // swapPathsAtomic refuses paths in different folders too, but only after the app has been
  // stopped; here the plan fails while nothing has changed.
  if (folderOf(plan.targetAppPath) != folderOf(plan.trialAppPath)) throw base::Error(kAppsMustBeSiblings);
  if (base::trimBlanksAndLineBreaks(plan.handoffPath).empty() ||
      base::trimBlanksAndLineBreaks(plan.resultPath).empty()) {
    throw base::Error(kCoordinationPathsRequired);
  }
  return plan;
}

void DarwinDriver::PrepareTrial(const context::Context& ctx, const Transaction& journal) {
  const MacOSPlan& plan = this->plan(journal);
  wrapped(kSourceAppUnusable, [&] { validateApp(ctx, tools_, plan.targetAppPath, BuildSide::source, journal); });
  wrapped(kTargetTrialUnusable, [&] { validateApp(ctx, tools_, plan.trialAppPath, BuildSide::target, journal); });
  if (productMode(plan)) {
    validateTesselOldServices(true, journal);
  } else {
    wrapped(kSigningIdentityMismatch,
            [&] { validateMacOSSigningContinuity(ctx, tools_, plan.targetAppPath, plan.trialAppPath); });
  }
  // VerifyTrial accepts or rejects the first hand-off it can read, so a leftover file must be gone
  // before the new app is opened.
  wrapped(kRemoveStaleHandoff, [&] { removeIfExists(plan.handoffPath); });
  faulthooks::crashPoint(kTrialHandoffRemoved);
  wrapped(kStopSourceApp, [&] { terminateApp(ctx, tools_, journal); });
  faulthooks::crashPoint(kTrialAppStopped);
  wrapped(kWriteTrialResult, [&] { writePendingResult(plan.resultPath, updateengine::trialNotice(journal)); });
  faulthooks::crashPoint(kTrialNoticeWritten);
  // Not wrapped, because the swap's own errors already name the step and both paths. From here on
  // the two plan paths have changed contents.
  swapPathsAtomic(plan.targetAppPath, plan.trialAppPath);
  faulthooks::crashPoint(kTrialSwapped);
  // The same path was checked as the source build above; after the swap it must pass as the target
  // build before it is opened.
  wrapped(kActiveAppInvalid, [&] { validateApp(ctx, tools_, plan.targetAppPath, BuildSide::target, journal); });
  launchMacOSApp(ctx, tools_, plan.targetAppPath);
  faulthooks::crashPoint(kTrialLaunched);
}

std::vector<std::string> DarwinDriver::VerifyTrial(const context::Context& ctx, const Transaction& journal) {
  const MacOSPlan& plan = this->plan(journal);
  const MacOSHandoff handoff =
      waitForMacOSHandoff(ctx, plan.handoffPath, journal.transactionID, journal.targetVersion,
                          faulthooks::scaled(kHandoffWait));
  std::vector<std::string> warnings;
  // The standalone branch passes the trial path first because, after the swap, the old app lies
  // there and the new one at the installed path.
  if (productMode(plan)) {
    verifyTesselHandoff(ctx, tools_, BuildSide::target, journal, handoff, store_.root);
    faulthooks::crashPoint(kTrialHandoffVerified);
  } else if (macOSSigningIdentityNeedsReauthorizationWarning(ctx, tools_, plan.trialAppPath, plan.targetAppPath)) {
    warnings.emplace_back(kReauthorizationWarning);
  }
  checkTargetCore(ctx, journal, handoff, warnings);
  return warnings;
}

void DarwinDriver::Commit(const context::Context&, const Transaction&) {}

}  // namespace tessel::updateplatform
