#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/app_paths.h"
#include "services/service_platform.h"

namespace tessel::services {

// A launchd job of an earlier desktop runtime: its label and the definition it is loaded from.
struct LegacyLaunchdJob {
  std::string label;
  std::filesystem::path plist;

  bool operator==(const LegacyLaunchdJob&) const = default;
};

// What an earlier desktop runtime left behind: jobs to boot out and files to set aside.
struct LegacyDesktopRuntimeSet {
  // Booted out when loaded; their definitions are set aside with the files.
  std::vector<LegacyLaunchdJob> jobs;
  // Files and folders set aside, in this order, after the job definitions.
  std::vector<std::filesystem::path> files;

  bool operator==(const LegacyDesktopRuntimeSet&) const = default;

  // The shipping product's set. No earlier runtime of this product left jobs or files behind,
  // so it is empty and a migration built on it never begins.
  static LegacyDesktopRuntimeSet production();
};

// Clears an earlier desktop runtime out of the way of an install, reversibly: begin() boots out
// its loaded jobs and moves its files into a private backup folder; the transaction it returns
// then either deletes the backup (commit) or restores everything (rollback).
class LegacyDesktopRuntimeMigration {
 public:
  // A begun migration. Move-only; destroying one that is neither committed nor rolled back rolls
  // it back, ignoring errors.
  class Transaction {
   public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // Deletes the backup folder with everything set aside. Marks the transaction finished, also
    // when the deletion fails (then it throws std::filesystem::filesystem_error).
    void commit();
    // Moves every file back, last moved first, then bootstraps and kickstarts each job that was
    // loaded, and removes the emptied backup folder. Goes on past failures, then throws the
    // first one. Marks the transaction finished either way.
    void rollback();

    // Whether commit() or rollback() has run.
    bool finished() const { return finished_; }
    // "<private folder>/.legacy-runtime-migration-<UUID>", mode 0700.
    const std::filesystem::path& backupFolder() const { return backupFolder_; }

   private:
    friend class LegacyDesktopRuntimeMigration;

    // One file set aside: where it was and where it waits.
    struct Move {
      std::filesystem::path original;
      std::filesystem::path backup;
    };

    Transaction(ServicePlatform platform, std::filesystem::path backupFolder);
    // Puts the files back and reloads the booted-out jobs; throws the first failure at the end.
    void restore();

    ServicePlatform platform_;
    std::filesystem::path backupFolder_;
    std::vector<Move> moves_;
    std::vector<LegacyLaunchdJob> bootedOutJobs_;
    bool finished_ = false;
  };

  // A migration of `legacy` for the product of `paths`, reaching launchd through `platform`
  // (its runner, launchctl path, uid and launchctl bound).
  LegacyDesktopRuntimeMigration(config::AppPaths paths, LegacyDesktopRuntimeSet legacy,
                                ServicePlatform platform);

  // None when no job of the set is loaded (launchctl print exits 0) and no definition or file of
  // it exists. Otherwise boots out the loaded jobs, moves the existing definitions and files into
  // a new backup folder and returns the transaction. A failure undoes what was done (files back,
  // jobs bootstrapped and kickstarted, backup folder removed) and is then thrown.
  std::optional<Transaction> begin();

  const config::AppPaths& paths() const { return paths_; }
  const LegacyDesktopRuntimeSet& legacy() const { return legacy_; }

 private:
  config::AppPaths paths_;
  LegacyDesktopRuntimeSet legacy_;
  ServicePlatform platform_;
};

}  // namespace tessel::services
