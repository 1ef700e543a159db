// The Core's official Skills and its cloudflared component, both set up by the Core's own command
// line; the installer only starts the commands and judges their outcome.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/text.h"
#include "config/app_paths.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/core_command.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/errno_error.h"
#include "services/core_command_probes.h"

namespace tessel::install {
namespace {

// A receipt left by an earlier finalisation would let the Core finalise a migration against the
// Skills this run is about to replace, so it goes before the set-up. Only a file or a link is
// ever removed (a link itself, never its target); anything else in its place is refused.
void removeLeftoverReceipt(const std::filesystem::path& receipt) {
  struct stat status{};
  if (::lstat(receipt.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
    if (::unlink(receipt.c_str()) != 0) platform::throwErrno("unlink", receipt);
    return;
  }
  throw config::ValidationError(config::L10n::text(kSkillMigrationReceiptPathInvalid));
}

}  // namespace

void InstallerRunner::bootstrapCoreSkills() const {
  if (isManaged()) removeLeftoverReceipt(paths.skillMigrationReceiptFile());
  platform::ProcessExecution execution =
      runCoreCommand(*processRunner, paths,
                     {"skill", "bootstrap", "--bundle", paths.coreSkillsDirectory().string()});
  if (execution.status == 0) return;
  // The Core words its own failure; it is shown exactly as printed, untranslated.
  if (!execution.output.empty()) throw config::ValidationError(execution.output);
  throw config::ValidationError(config::L10n::text(kOfficialCoreSkillInitializationFailed));
}

void InstallerRunner::prepareCloudflaredComponent() const {
  platform::ProcessExecution execution =
      runCoreCommand(*processRunner, paths,
                     {"component", "install", "cloudflared", "--runtime-root",
                      paths.applicationSupportDirectory().string(), "--json"});
  // The whole combined output must be the one status record; a warning line beside it, text
  // that is not UTF-8 (the runner hands it over empty) or a record without its typed members
  // all count as a failed set-up, and the Core's words are not shown.
  if (execution.status == 0 && base::isValidUtf8(execution.output)) {
    auto status = services::CloudflaredComponentStatus::decode(execution.output);
    if (status && status->ready) return;
  }
  throw config::ValidationError(config::L10n::text(kTunnelComponentInitializationFailed));
}

}  // namespace tessel::install
