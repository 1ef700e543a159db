/*
 * Gives fixed answers for the app update operations: the paths, the journal and the service state
 * are not read, and the progress callback is not called.
 */
#include "app/live/interim_app_update.h"

#include "base/cancellation.h"
#include "update/update_error.h"

namespace tessel::app::TesselAppUpdate {

bool prepareStartup(const config::AppPaths&) { return false; }

bool apply(const config::AppPaths&, const std::function<void(update::TesselUpdateProgress)>&,
           std::stop_token stop) {
  // Tested first, so a stop requested before the call is told apart from the plain false that
  // means no update.
  if (stop.stop_requested()) throw base::CancellationError();
  return false;
}

update::TesselUpdateOutcome parseOutcome(const std::string&, const config::TesselDeploymentMetadata&,
                                         const std::filesystem::path&,
                                         const std::function<bool(const std::filesystem::path&)>&) {
  throw update::TesselUpdateError(update::TesselUpdateError::Kind::needsAttention);
}

bool permitsDeferredTunnelRecovery(const config::AppPaths&, const std::string&,
                                   const update::DesktopUpdateServiceState&) {
  return false;
}

}  // namespace tessel::app::TesselAppUpdate
