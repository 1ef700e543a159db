// Completes the Core's pending Skill migration once the installed service is known to be the
// running bundle's: the installer vouches for the bundle in a receipt, and the Core's own
// finalisation command reads it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/async/run_and_wait.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/sha256.h"
#include "config/app_paths.h"
#include "config/app_version.h"
#include "config/l10n.h"
#include "config/private_files.h"
#include "config/validation_error.h"
#include "install/core_command.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/errno_error.h"
#include "platform/guarded_read.h"
#include "platform/info_plist.h"
#include "services/service_controller.h"

namespace tessel::install {
namespace {

[[noreturn]] void fail(std::string_view text) { throw config::ValidationError(config::L10n::text(text)); }

// The bundle's Info dictionary; none when it cannot be read.
std::optional<base::Json> bundleInfo(const config::AppPaths& paths) {
  try {
    return platform::readInfoPlist(paths.appBundle / "Contents" / "Info.plist");
  } catch (const platform::PlistError&) {
    return std::nullopt;
  }
}

// Only a journal-free installation, or one whose last update committed, has the Core the
// migration was made for; any other journal state leaves the migration to a later call.
bool updateAllowsFinalization(const update::Inspection& inspection) {
  switch (inspection.kind) {
    case update::Inspection::Kind::absent:
      return true;
    case update::Inspection::Kind::terminal:
      return inspection.transaction &&
             inspection.transaction->state == update::DesktopUpdateTransactionState::committed;
    case update::Inspection::Kind::nonTerminal:
    case update::Inspection::Kind::unreadable:
      return false;
  }
  return false;
}

// The path's text without links (see TesselPrivateFiles::pathWithoutLinks); none when a link lies
// on it or it cannot be resolved.
std::optional<std::string> pathWithoutLinksText(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> plain = config::TesselPrivateFiles::pathWithoutLinks(path);
  if (!plain) return std::nullopt;
  return plain->string();
}

struct stat statusWithoutFollowing(const std::filesystem::path& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) platform::throwErrno("lstat", path);
  return status;
}

// More than any Core executable is; the receipt's digest is never taken of a larger file.
constexpr std::size_t kMaximumCoreExecutableSize = std::size_t(1) << 30;

// The whole file, read through a descriptor that refuses a link at the last component so the
// bytes are those of the file just checked.
std::string fileBytes(const std::filesystem::path& file) {
  return platform::readFile(file, {.maxBytes = kMaximumCoreExecutableSize});
}

}  // namespace

void InstallerRunner::finalizeTesselSkillMigrationAfterHealthyService(std::stop_token stop) {
  if (!isManaged()) return;
  if (!updateAllowsFinalization(inspectUpdateJournal(paths))) return;
  std::error_code error;
  if (!std::filesystem::exists(paths.skillMigrationPendingMarker(), error)) return;

  services::ServiceStatus status = service->status();
  if (!status.coreRegistered || status.requiresApproval || !status.healthy) return;

  // The receipt names this bundle's Core, so the running Core must be that Core.
  std::optional<base::Json> info = bundleInfo(paths);
  std::optional<std::string> bundleVersion =
      info ? base::stringMember(*info, "CFBundleShortVersionString") : std::nullopt;
  if (!bundleVersion) fail(kSkillMigrationWaitingForBundledCore);
  std::optional<std::string_view> coreVersion;
  if (status.version) coreVersion = *status.version;
  if (config::AppVersion::display(*bundleVersion) != config::AppVersion::display(coreVersion)) {
    fail(kSkillMigrationWaitingForBundledCore);
  }

  verifyInstalledTesselLocalMCP(stop);

  base::runAndWait([this] {
    issueTesselSkillFinalizeReceipt();
    platform::ProcessExecution execution =
        runCoreCommand(*processRunner, paths, {"skill", "finalize-migration"});
    if (execution.status != 0) fail(kSkillMigrationFinalizationFailed);
  });
}

void InstallerRunner::issueTesselSkillFinalizeReceipt() const {
  std::optional<base::Json> info = bundleInfo(paths);
  if (!info) fail(kAppBuildInformationInvalid);
  std::optional<std::string> bundleIdentifier = base::stringMember(*info, "CFBundleIdentifier");
  std::optional<std::string> sourceCommit = base::stringMember(*info, "TesselSourceCommit");
  if (bundleIdentifier != paths.productIdentity.productNamespace || !sourceCommit ||
      !base::isLowercaseHex(*sourceCommit, 40)) {
    fail(kAppBuildInformationInvalid);
  }

  // The Core trusts these paths as the ones it runs from; a link could point it anywhere.
  const std::filesystem::path privateFolder = paths.applicationSupportDirectory();
  std::optional<std::string> appBundlePath = pathWithoutLinksText(paths.appBundle);
  std::optional<std::string> corePath = pathWithoutLinksText(paths.coreExecutable());
  std::optional<std::string> runtimeHome = pathWithoutLinksText(paths.stateDirectory());
  std::optional<std::string> privatePath = pathWithoutLinksText(privateFolder);
  if (!appBundlePath || !corePath || !runtimeHome || !privatePath) {
    fail(kSkillMigrationPathsHaveSymbolicLinks);
  }

  struct stat folder = statusWithoutFollowing(privateFolder);
  // A folder made inside a setgid folder inherits the bit on Linux; it grants nobody access.
  mode_t permissions = folder.st_mode & 07777 & ~mode_t(S_ISGID);
  if (!S_ISDIR(folder.st_mode) || permissions != 0700 || folder.st_uid != ::getuid()) {
    fail(kSkillMigrationDirectoryPermissionsInvalid);
  }
  if (!S_ISREG(statusWithoutFollowing(paths.coreExecutable()).st_mode)) {
    fail(kBundledCoreNotRegularFile);
  }

  base::Json receipt = {
      {"schema_version", 1},
      {"bundle_identifier", *bundleIdentifier},
      {"source_commit", *sourceCommit},
      {"core_sha256", base::sha256Hex(fileBytes(paths.coreExecutable()))},
      {"app_bundle_path", *appBundlePath},
      {"runtime_home", *runtimeHome},
  };
  writePrivateAtomically(base::writeJson(receipt), paths.skillMigrationReceiptFile());
}

}  // namespace tessel::install
