#include <exception>
#include <optional>
#include <string>

#include "base/async/run_and_wait.h"
#include "base/text.h"
#include "config/app_paths.h"
#include "config/l10n.h"
#include "config/private_files.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "services/service_controller.h"

namespace tessel::install {
namespace {

// The commit recorded for the installed Core, trimmed. A record that is missing, not safely
// private (a link, another owner, a mode other than 0600, not a regular file), unreadable, not
// UTF-8 or blank counts as none: the restarts then happen and the record is written afresh.
std::optional<std::string> recordedSourceCommit(const config::AppPaths& paths) {
  std::string bytes;
  try {
    bytes = config::TesselPrivateFiles::readPrivate(paths.managedServiceSourceCommitFile());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!base::isValidUtf8(bytes)) return std::nullopt;
  std::string commit = base::trimBlanksAndLineBreaks(bytes);
  if (commit.empty()) return std::nullopt;
  return commit;
}

// Registers the Tunnel again until its process settles, twice at most. The first restart's
// error is dropped in favour of the second attempt; after that, the one message.
void restartTunnelUntilRunning(InstallerService& service) {
  try {
    service.restartTunnel();
    if (service.waitForTunnelProcess(10)) return;
  } catch (const std::exception&) {
  }
  bool running = false;
  try {
    service.restartTunnel();
    running = service.waitForTunnelProcess(10);
  } catch (const std::exception&) {
  }
  if (!running) throw config::ValidationError(config::L10n::text(kTunnelUpdateFailed));
}

}  // namespace

void InstallerRunner::prepareInstalledTesselProductSurface(bool tunnelWasOperational,
                                                           const std::string& sourceCommit) {
  bool coreMovedNow = service->migrateLegacyCoreRegistrationIfNeeded();
  services::ServiceStatus status = service->status();
  base::runAndWait([this] {
    validateBundledRuntime();
    bootstrapCoreSkills();
    prepareCloudflaredComponent();
  });

  std::optional<std::string> recorded = recordedSourceCommit(paths);
  bool upToDate = recorded == sourceCommit;
  // A Core that was just moved to its label was restarted and checked by the move itself; one
  // awaiting approval cannot be started.
  bool coreRestartable = status.coreRegistered && !status.requiresApproval && !coreMovedNow;
  if (!upToDate && coreRestartable) service->restart();
  if (!upToDate && tunnelWasOperational) restartTunnelUntilRunning(*service);

  writePrivateAtomically("2\n", paths.productSurfaceMarkerFile());
  recordManagedServiceSourceCommit(sourceCommit);
}

}  // namespace tessel::install
