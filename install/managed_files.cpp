#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/service/private_configuration_file.h"
#include "config/service/tunnel_token_store.h"
#include "config/validation_error.h"
#include "install/installer_files.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/atomic_file.h"
#include "platform/guarded_read.h"

namespace tessel::install {
namespace {

[[noreturn]] void refuseNotRegular(const std::filesystem::path& file) {
  throw config::ValidationError(
      config::formatMessage(config::L10n::text(kRuntimeConfigurationNotRegularFile), {file.string()}));
}

// Whether nothing a reader could open lies at `file`; a link is followed, so a dangling one
// counts as nothing.
bool isAbsent(const std::filesystem::path& file) {
  struct stat status;
  if (::stat(file.c_str(), &status) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
}

// The whole of a managed file that must be a regular file, no link, and within the
// configuration file's bound. The open neither follows a link nor waits for a pipe's writer; the
// type is checked on the opened descriptor.
std::string readManagedFile(const std::filesystem::path& file) {
  try {
    return platform::readFile(file, {.maxBytes = config::kMaximumConfigurationFileSize});
  } catch (const platform::GuardedReadRefused&) {
    refuseNotRegular(file);
  } catch (const platform::GuardedReadTooLarge&) {
    throw config::ValidationError(config::formatMessage(
        config::L10n::text(config::kConfigurationFileTooLarge), {file.string()}));
  }
}

// Removes whatever lies at `item`, ignoring every failure (nothing there included).
void removeQuietly(const std::filesystem::path& item) {
  std::error_code ignored;
  std::filesystem::remove_all(item, ignored);
}

}  // namespace

std::vector<FileSnapshot> InstallerRunner::snapshotManagedFiles() const {
  std::vector<FileSnapshot> snapshots;
  for (const std::filesystem::path& file : managedRuntimeFiles(paths)) {
    if (isAbsent(file)) {
      snapshots.push_back({file, std::nullopt});
    } else {
      snapshots.push_back({file, readManagedFile(file)});
    }
  }
  return snapshots;
}

void InstallerRunner::restoreManagedFiles(const std::vector<FileSnapshot>& snapshots) const {
  for (const FileSnapshot& snapshot : snapshots) {
    if (snapshot.data) {
      writePrivateAtomically(*snapshot.data, snapshot.url);
    } else {
      removeQuietly(snapshot.url);
    }
  }
}

void InstallerRunner::createRuntimeDirectories() const {
  for (const std::filesystem::path& folder :
       {paths.applicationSupportDirectory(), paths.stateDirectory(), paths.workDirectory(),
        paths.logsDirectory()}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
}

void InstallerRunner::writePrivateAtomically(std::string_view bytes,
                                             const std::filesystem::path& destination) const {
  const std::string fileName = destination.filename().string();
  try {
    platform::writeFileAtomically(destination, bytes,
                                  {.mode = 0600,
                                   .syncToDisk = true,
                                   .createParents = true,
                                   .privateFolder = true});
  } catch (const platform::AtomicWriteError& error) {
    // Making the folder and flushing it after the rename fail as the platform says.
    if (platform::isTemporaryStep(error.step)) {
      throw config::ValidationError(config::formatMessage(
          config::L10n::text(kUnableToCreateTemporaryConfigurationFile), {fileName}));
    }
    if (error.step == platform::AtomicWriteStep::replaceTarget) {
      throw config::ValidationError(config::formatMessage(
          config::L10n::text(kUnableToAtomicallyReplace), {fileName, error.code().message()}));
    }
    throw;
  }
}

void InstallerRunner::writePreparedConfiguration(const PreparedConfiguration& configuration) const {
  createRuntimeDirectories();
  writePrivateAtomically(configuration.environment, paths.configurationFile());
  writePrivateAtomically(configuration.tunnelEnvironment, paths.tunnelEnvironmentFile());
  // The quick-address wait must find only an address the restarted Tunnel writes.
  removeQuietly(paths.quickTunnelURLFile());
  if (configuration.tunnelToken) config::TunnelTokenStore{paths}.persist(*configuration.tunnelToken);
}

}  // namespace tessel::install
