// The bundle's own Core checked before anything is installed: its resource check, its executable,
// the Skills manifest and the version it reports.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/app_version.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/core_command.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/errno_error.h"
#include "platform/info_plist.h"

namespace tessel::install {
namespace {

// The item's own status, a final link not followed; a missing item is the platform's error.
struct stat itemStatus(const std::filesystem::path& item) {
  struct stat status{};
  if (::lstat(item.c_str(), &status) != 0) platform::throwErrno("lstat", item);
  return status;
}

void checkBundledResources(platform::ProcessRunner& runner, const config::AppPaths& paths) {
  platform::ProcessExecution execution =
      runCoreCommand(runner, paths, {"tessel-update", "--validate-resources"});
  if (execution.status != 0) throw config::ValidationError(config::L10n::text(kBundledResourcesInvalid));
}

// A link is refused even when it leads to a good executable: the bundle's seal covers the file
// at this path, not whatever a link points to.
void checkCoreExecutable(const std::filesystem::path& core) {
  struct stat status = itemStatus(core);
  if (S_ISREG(status.st_mode) && ::access(core.c_str(), X_OK) == 0) return;
  throw config::ValidationError(config::formatMessage(config::L10n::text(kAppMissingValidItem),
                                                      {kKestrelCoreItemName, core.string()}));
}

void checkSkillsManifest(const std::filesystem::path& manifest) {
  if (S_ISREG(itemStatus(manifest).st_mode)) return;
  throw config::ValidationError(config::L10n::text(kAppMissingSkillBundle));
}

void checkCoreVersion(platform::ProcessRunner& runner, const config::AppPaths& paths) {
  base::Json info = platform::readInfoPlist(paths.appBundle / "Contents" / "Info.plist");
  std::string expected = config::AppVersion::runtime(info);
  platform::ProcessExecution execution = runCoreCommand(runner, paths, {"--version"});
  if (execution.status == 0 && config::AppVersion::matchesCoreVersion(execution.output, expected)) return;
  throw config::ValidationError(config::L10n::text(kBundledCoreVersionMismatch));
}

}  // namespace

void InstallerRunner::validateBundledRuntime() {
  // The resource check runs first, so in managed mode a missing Core shows as its failed start.
  if (isManaged()) checkBundledResources(*processRunner, paths);
  checkCoreExecutable(paths.coreExecutable());
  checkSkillsManifest(paths.coreSkillsDirectory() / "manifest.json");
  checkCoreVersion(*processRunner, paths);
}

}  // namespace tessel::install
