/*
 * Runs an in-app update as a coroutine that sends its blocking steps to the background and reports
 * progress between them. Preparation settles an earlier transaction and makes a staging folder;
 * the release is then checked, downloaded and staged there, the services are frozen, and the
 * staged bundle goes to the Core's update command. Stop requests are checked until just after the
 * freeze, not during the handover. A failed handover restores the services before its error
 * leaves, and cleanup of the staging folder follows success and failure alike.
 */
#include "update/app_update.h"

#include <exception>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>

#include "base/async/background.h"
#include "base/async/executor.h"
#include "base/cancellation.h"
#include "base/paths.h"
#include "config/private_files.h"
#include "platform/main_bundle.h"
#include "update/bundle_location.h"
#include "update/journal_binding.h"
#include "update/release_download.h"
#include "update/release_stage.h"
#include "update/runtime_freeze.h"
#include "update/staging_folder.h"
#include "update/update_acceptance.h"
#include "update/update_command.h"
#include "update/update_error.h"
#include "update/update_files.h"

namespace tessel::update::TesselAppUpdate {

namespace fs = std::filesystem;

namespace {

using Kind = TesselUpdateError::Kind;
using Services = std::shared_ptr<UpdateServices>;

// What an attempt works with once the bundle, the private folder and the journal passed.
struct Attempt {
  config::TesselDeploymentMetadata running;
  fs::path stagingFolder;
};

// Steps before anything is fetched: the running record, the location, the private folder, the
// settling of an earlier transaction and a new staging folder. Blocks.
Attempt prepareAttempt(const config::AppPaths& paths, const UpdateSettings& settings) {
  config::TesselDeploymentMetadata running =
      config::TesselDeploymentMetadata::parse(platform::makeBundleAt(paths.appBundle)->infoDictionary());
  // Comes before any folder is created, so an unsuitable location ends the attempt without a
  // private or staging folder being made for it.
  requireReplaceableLocation(paths.appBundle);
  config::TesselPrivateFiles::createPrivateDirectory(paths.applicationSupportDirectory());
  if (base::somethingAt(DesktopUpdateTransactionRecovery::journalPath(paths))) {
    std::unique_ptr<UpdateServices> services = settings.services(paths);
    finalizeAcceptance(*services, paths, settings);
  }
  // Judges the journal as the acceptance step left it; one that is still unsettled ends the
  // attempt here.
  requireNoPendingTransaction(paths, running);
  // The staging folder is made last because apply() can clean up only after this function has
  // returned its path; a throwing step placed after it would leave the folder behind.
  return Attempt{std::move(running), createStagingFolder(paths)};
}

void throwIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw base::CancellationError();
}

// The Core's update command over the staged bundle: its progress lines are not shown.
void runCoreUpdateCommand(const config::AppPaths& paths, const fs::path& stagedApp) {
  std::map<std::string, std::string> environment = paths.runtimeDirectoryEnvironment();
  // Assigned after the copy, so paths.home wins over any HOME among the runtime entries.
  environment["HOME"] = paths.home.string();
  platform::ProcessExecution execution = runUpdateProcess(
      paths.coreExecutable().string(), {"tessel-update", "--staged-app", stagedApp.string()},
      environment, updateLogFile(paths), [](const UpdateProgressEvent&) {});
  if (execution.status != 0) throw TesselUpdateError(Kind::invalidArtifact);
}

// Tunnel off, services stopped, old processes gone and the Core's command; any failure restores
// the frozen services before its error (or the restore's) is thrown. Blocks.
void handOver(const config::AppPaths& paths, UpdateServices& services,
              const DesktopUpdateServiceState& record, const fs::path& stagedApp) {
  try {
    services.setTunnelEnabled(false);
    services.stop();
    // Sits between the stop and the command, so the command is not started when this check throws.
    requireOldProcessesExited(record);
    runCoreUpdateCommand(paths, stagedApp);
  } catch (...) {
    unfreezeAndRestore(record, services, paths);
    throw;
  }
}

// From the release check to the Core's command, inside the staging folder of `attempt`.
base::Task<bool> updateThrough(config::AppPaths paths, TesselUpdateProgressCallback progress,
                               UpdateSettings settings, Attempt attempt) {
  std::stop_token stop = co_await base::currentStopToken();
  base::Executor& executor = co_await base::currentExecutor();
  TesselReleaseDownload release{attempt.running, settings.download};

  progress(TesselUpdateProgress::checking());
  auto check = [release, stop] { return release.check(stop); };
  std::optional<TesselReleaseArtifact> artifact = co_await base::background(std::move(check));
  // Nothing has been downloaded or frozen yet, so only the staging folder is left to remove, which
  // apply() does.
  if (!artifact) co_return false;

  progress(TesselUpdateProgress::downloading(0));
  // This callback is handed to the background download, so it posts each fraction to the
  // coroutine's executor instead of calling `progress` directly.
  TesselDownloadProgress forward = [&executor, progress](double fraction) {
    executor.post([progress, fraction] { progress(TesselUpdateProgress::downloading(fraction)); });
  };
  auto download = [release, artifact, folder = attempt.stagingFolder, forward, stop] {
    return release.download(*artifact, folder, forward, stop);
  };
  fs::path image = co_await base::background(std::move(download));

  progress(TesselUpdateProgress::verifying());
  TesselReleaseStage stage(attempt.running, settings.tools, settings.timings.staging);
  auto stageImage = [stage, artifact, image, folder = attempt.stagingFolder, stop] {
    return stage.stage(*artifact, image, folder, stop);
  };
  fs::path stagedApp = co_await base::background(std::move(stageImage));
  // Catches a stop that came too late for the staging step to act on, while there are still no
  // frozen services to restore.
  throwIfStopped(stop);

  Services services = settings.services(paths);
  auto freeze = [services, paths, settings] {
    return freezeIdleRuntime(*services, paths, false, settings);
  };
  DesktopUpdateServiceState record = co_await base::background(std::move(freeze));
  // The restore has to happen here: apply() removes only the staging folder and would leave the
  // services frozen.
  if (stop.stop_requested()) {
    auto restore = [services, paths, record] { unfreezeAndRestore(record, *services, paths); };
    co_await base::background(std::move(restore));
    throw base::CancellationError();
  }

  progress(TesselUpdateProgress::installing());
  auto hand = [paths, services, record, stagedApp] {
    handOver(paths, *services, record, stagedApp);
  };
  // From here handOver() itself restores the services on failure, so no second restore is needed
  // around this call.
  co_await base::background(std::move(hand));
  co_return true;
}

}  // namespace

base::Task<bool> apply(config::AppPaths paths, TesselUpdateProgressCallback progress,
                       UpdateSettings settings) {
  auto prepare = [paths, settings] { return prepareAttempt(paths, settings); };
  Attempt attempt = co_await base::background(std::move(prepare));

  bool updated = false;
  // C++ does not allow co_await inside a catch handler, so the exception is stored, the cleanup
  // awaited outside the handler, and the exception rethrown afterwards.
  std::exception_ptr failure;
  try {
    base::Task<bool> update = updateThrough(paths, progress, settings, attempt);
    updated = co_await std::move(update);
  } catch (...) {
    failure = std::current_exception();
  }
  auto cleanUp = [folder = attempt.stagingFolder] { removeStagingFolder(folder); };
  co_await base::background(std::move(cleanUp));
  if (failure) std::rethrow_exception(failure);
  co_return updated;
}

void requireNoPendingTransaction(const config::AppPaths& paths,
                                 const config::TesselDeploymentMetadata& running) {
  if (!base::somethingAt(DesktopUpdateTransactionRecovery::journalPath(paths))) return;
  std::optional<DesktopUpdateTransactionEnvelope> journal;
  try {
    journal = readTransactionJournal(paths);
  } catch (const JournalDecodingError&) {
    throw TesselUpdateError(Kind::needsAttention);
  }
  // Each condition must hold. A journal in a finished state whose trial bundle is still on disk
  // gives false, and so does one that names no trial path, which is tested before it is
  // dereferenced.
  bool settled = allowsAutomaticCleanup(journal->state) &&
                 boundToInstalledBuild(*journal, paths, running.sourceCommit) &&
                 journal->macOS->trialAppPath && !base::somethingAt(*journal->macOS->trialAppPath);
  if (!settled) throw TesselUpdateError(Kind::needsAttention);
}

}  // namespace tessel::update::TesselAppUpdate
