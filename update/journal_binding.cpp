/*
 * Reads the update journal and tests whether it describes the installed app.
 */
#include "update/journal_binding.h"

#include "base/paths.h"
#include "config/private_files.h"

namespace tessel::update {

DesktopUpdateTransactionEnvelope readTransactionJournal(const config::AppPaths& paths) {
  std::string bytes =
      config::TesselPrivateFiles::readPrivate(DesktopUpdateTransactionRecovery::journalPath(paths));
  return decodeTransactionEnvelope(bytes);
}

bool boundToInstalledBuild(const DesktopUpdateTransactionEnvelope& journal,
                           const config::AppPaths& paths, const std::string& installedCommit) {
  if (journal.schemaVersion != 1 || !journal.macOS) return false;
  const DesktopUpdateMacOSPlan& plan = *journal.macOS;
  // Either commit will do, because the running build may be the new one or, after a rollback, the
  // old one: with source a1 and target b2, an installed a1 or b2 passes and c3 does not.
  return plan.productNamespace == paths.productIdentity.productNamespace &&
         plan.targetAppPath == base::standardisedPath(paths.appBundle).string() &&
         (plan.sourceCommit == installedCommit || plan.targetCommit == installedCommit);
}

}  // namespace tessel::update
