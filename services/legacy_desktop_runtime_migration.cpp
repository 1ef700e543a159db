#include "services/legacy_desktop_runtime_migration.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/process_runner.h"
#include "config/agent_labels.h"

namespace tessel::services {
namespace fs = std::filesystem;
using config::launchctlTarget;
namespace {

// Runs launchctl and throws std::runtime_error, with what it printed, when it exits non-zero.
void runLaunchctlChecked(const ServicePlatform& platform,
                         const std::vector<std::string>& arguments) {
  platform::ProcessExecution execution = runLaunchctl(platform, arguments);
  if (execution.status == 0) return;
  std::string command = "launchctl";
  for (const auto& argument : arguments) command += " " + argument;
  std::string output = base::trimBlanksAndLineBreaks(execution.output);
  throw std::runtime_error(command + " exited with status " + std::to_string(execution.status) +
                           (output.empty() ? std::string() : ": " + output));
}

// Whether launchd has `label` loaded. A launchctl that cannot tell counts as not loaded.
bool isLoaded(const ServicePlatform& platform, const std::string& label) {
  try {
    return runLaunchctl(platform, {"print", launchctlTarget(platform.uid, label)}).status == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

// Moves `from` to `to` (which must not exist). Across file systems it copies, links kept as
// links, and removes the source; a copy that fails is removed again before the error is thrown.
void moveEntry(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return;
  if (error != std::errc::cross_device_link) {
    throw fs::filesystem_error("cannot move legacy file", from, to, error);
  }
  try {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    throw;
  }
  fs::remove_all(from);
}

// A new empty folder at `path`, 0700 whatever the umask; its parents are made as needed.
void makePrivateFolder(const fs::path& path) {
  fs::create_directories(path.parent_path());
  if (::mkdir(path.c_str(), 0700) != 0) {
    throw fs::filesystem_error("cannot create the legacy migration backup folder", path,
                               std::error_code(errno, std::generic_category()));
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

LegacyDesktopRuntimeSet LegacyDesktopRuntimeSet::production() { return {}; }

// ---- Transaction

LegacyDesktopRuntimeMigration::Transaction::Transaction(ServicePlatform platform,
                                                        fs::path backupFolder)
    : platform_(std::move(platform)), backupFolder_(std::move(backupFolder)) {}

LegacyDesktopRuntimeMigration::Transaction::Transaction(Transaction&& other) noexcept
    : platform_(std::move(other.platform_)),
      backupFolder_(std::move(other.backupFolder_)),
      moves_(std::move(other.moves_)),
      bootedOutJobs_(std::move(other.bootedOutJobs_)),
      finished_(other.finished_) {
  // The moved-from value has nothing left to roll back.
  other.finished_ = true;
}

LegacyDesktopRuntimeMigration::Transaction::~Transaction() {
  if (finished_) return;
  finished_ = true;
  try {
    restore();
  } catch (...) {
    // A destructor has no one to report to; what could not be restored stays in the backup.
  }
}

void LegacyDesktopRuntimeMigration::Transaction::commit() {
  if (finished_) throw std::logic_error("the legacy runtime migration has already finished");
  finished_ = true;
  fs::remove_all(backupFolder_);
}

void LegacyDesktopRuntimeMigration::Transaction::rollback() {
  if (finished_) throw std::logic_error("the legacy runtime migration has already finished");
  finished_ = true;
  restore();
}

void LegacyDesktopRuntimeMigration::Transaction::restore() {
  std::exception_ptr firstFailure;
  auto attempt = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  };
  for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
    attempt([&] { moveEntry(move->backup, move->original); });
  }
  // The definitions are back in place before launchd is asked to load them.
  for (const auto& job : bootedOutJobs_) {
    attempt([&] {
      runLaunchctlChecked(platform_,
                          {"bootstrap", "gui/" + std::to_string(platform_.uid), job.plist.string()});
      runLaunchctlChecked(platform_, {"kickstart", launchctlTarget(platform_.uid, job.label)});
    });
  }
  // Only an emptied folder goes: anything left in it could not be put back.
  std::error_code ignored;
  fs::remove(backupFolder_, ignored);
  if (firstFailure) std::rethrow_exception(firstFailure);
}

// ---- Migration

LegacyDesktopRuntimeMigration::LegacyDesktopRuntimeMigration(config::AppPaths paths,
                                                             LegacyDesktopRuntimeSet legacy,
                                                             ServicePlatform platform)
    : paths_(std::move(paths)), legacy_(std::move(legacy)), platform_(std::move(platform)) {}

std::optional<LegacyDesktopRuntimeMigration::Transaction> LegacyDesktopRuntimeMigration::begin() {
  std::vector<LegacyLaunchdJob> loadedJobs;
  std::vector<fs::path> presentFiles;
  auto notePresent = [&](const fs::path& path) {
    if (!base::somethingAt(path)) return;
    for (const auto& noted : presentFiles) {
      if (noted == path) return;
    }
    presentFiles.push_back(path);
  };
  for (const auto& job : legacy_.jobs) {
    if (isLoaded(platform_, job.label)) loadedJobs.push_back(job);
    notePresent(job.plist);
  }
  for (const auto& file : legacy_.files) notePresent(file);
  if (loadedJobs.empty() && presentFiles.empty()) return std::nullopt;

  Transaction transaction(platform_, paths_.applicationSupportDirectory() /
                                         (".legacy-runtime-migration-" + base::makeUuid()));
  makePrivateFolder(transaction.backupFolder_);
  try {
    for (const auto& job : loadedJobs) {
      runLaunchctlChecked(platform_, {"bootout", launchctlTarget(platform_.uid, job.label)});
      transaction.bootedOutJobs_.push_back(job);
    }
    for (const auto& file : presentFiles) {
      // The position keeps entries of equal names apart inside the backup.
      fs::path backup = transaction.backupFolder_ /
                        (std::to_string(transaction.moves_.size() + 1) + "-" +
                         file.filename().string());
      moveEntry(file, backup);
      transaction.moves_.push_back({file, backup});
    }
  } catch (...) {
    transaction.finished_ = true;
    try {
      transaction.restore();
      fs::remove_all(transaction.backupFolder_);
    } catch (...) {
      // The failure that stopped begin() is the one to report.
    }
    throw;
  }
  return std::optional<Transaction>(std::move(transaction));
}

}  // namespace tessel::services
