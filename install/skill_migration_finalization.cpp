// Completes the Core's pending Skill migration once the installed service is known to be the
// running bundle's: the installer vouches for the bundle in a receipt, and the Core's own
// finalisation command reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.h"
#include "base/sha256.h"
#include "config/app_version.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/core_command.h"
#include "install/installer_files.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"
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

bool isLowercaseHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Exactly 40 lowercase hexadecimal digits: a full Git commit as the build records it.
bool isSourceCommit(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!isLowercaseHexDigit(c)) return false;
  }
  return true;
}

std::string withoutTrailingSeparator(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// `path` with every symbolic link resolved, when that changes nothing but is equal to its
// absolute form with "." and ".." resolved by name; none when a link lies on the path or the
// path cannot be resolved. A missing last part is kept as written.
std::optional<std::string> resolvedWithoutLinks(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  std::string standardised = withoutTrailingSeparator(absolute.lexically_normal().string());
  std::filesystem::path resolved = std::filesystem::weakly_canonical(standardised, error);
  if (error || withoutTrailingSeparator(resolved.string()) != standardised) return std::nullopt;
  return standardised;
}

struct stat statusWithoutFollowing(const std::filesystem::path& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) platform::throwErrno("lstat", path);
  return status;
}

// The whole file, read through a descriptor that refuses a link at the last component so the
// bytes are those of the file just checked.
std::string fileBytes(const std::filesystem::path& file) {
  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) platform::throwErrno("open", file);
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      platform::throwErrno("read", file);
    }
    if (count == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace

void InstallerRunner::finalizeTesselSkillMigrationAfterHealthyService(std::stop_token stop) {
  if (!isManaged()) return;
  if (!updateAllowsFinalization(inspectUpdateJournal(paths))) return;
  std::error_code error;
  if (!std::filesystem::exists(skillMigrationPendingMarker(paths), error)) return;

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

  services::ServiceController::runInBackground([this] {
    issueTesselSkillFinalizeReceipt();
    platform::ProcessExecution execution = runCoreCommand(paths, {"skill", "finalize-migration"});
    if (execution.status != 0) fail(kSkillMigrationFinalizationFailed);
  });
}

void InstallerRunner::issueTesselSkillFinalizeReceipt() const {
  std::optional<base::Json> info = bundleInfo(paths);
  if (!info) fail(kAppBuildInformationInvalid);
  std::optional<std::string> bundleIdentifier = base::stringMember(*info, "CFBundleIdentifier");
  std::optional<std::string> sourceCommit = base::stringMember(*info, "TesselSourceCommit");
  if (bundleIdentifier != paths.productIdentity.productNamespace || !sourceCommit ||
      !isSourceCommit(*sourceCommit)) {
    fail(kAppBuildInformationInvalid);
  }

  // The Core trusts these paths as the ones it runs from; a link could point it anywhere.
  const std::filesystem::path privateFolder = paths.applicationSupportDirectory();
  std::optional<std::string> appBundlePath = resolvedWithoutLinks(paths.appBundle);
  std::optional<std::string> corePath = resolvedWithoutLinks(paths.coreExecutable());
  std::optional<std::string> runtimeHome = resolvedWithoutLinks(paths.stateDirectory());
  std::optional<std::string> privatePath = resolvedWithoutLinks(privateFolder);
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
  writePrivateAtomically(base::writeJson(receipt), skillMigrationReceiptFile(paths));
}

}  // namespace tessel::install
