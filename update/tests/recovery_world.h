#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "config/app_paths.h"
#include "platform/system_log.h"
#include "update/transaction_journal.h"
#include "update/transaction_recovery.h"
#include "update/update_settings.h"

namespace tessel::update::testing {

// The transaction every world stages.
inline const std::string kTransactionID = "0123456789abcdef0123456789abcdef";
inline const std::string kSourceCommit(40, '1');
inline const std::string kTargetCommit(40, '2');

// A test identity installation in a canonical HOME of its own (set as HOME while the world
// lives, so the stand-in tools log and read knobs there) with the fake arbiter program copied
// to the transaction's arbiter path and signed by the stand-in codesign as the arbiter. The
// settings use the build's tools, a live process runner and a capturing log.
class RecoveryWorld {
  // First: the paths below are made in it.
  tessel::testing::TemporaryFolder folder_;
  std::optional<std::string> previousHome_;

 public:
  RecoveryWorld();
  ~RecoveryWorld();
  RecoveryWorld(const RecoveryWorld&) = delete;
  RecoveryWorld& operator=(const RecoveryWorld&) = delete;

  // <root>/update/arbiters/<id>/kestrel-arbiter.
  std::filesystem::path copy() const;
  // A journal of the staged transaction whose plan names copy() with its digest.
  base::Json journal(const std::string& state = "staged") const;
  // Writes `journal` as update/transaction.json, 0600 in a 0700 folder.
  void writeJournal(const base::Json& journal) const;
  // What the journal on disk says now.
  std::optional<base::Json> journalOnDisk() const;

  // Copies `program` (by default the fake arbiter) to `path` (0755) and signs it with
  // `identifier`, adding `certificateLeaf` to its designated requirement when given.
  void installArbiter(const std::filesystem::path& path,
                      const std::string& identifier = "app.tessel.test.arbiter",
                      const std::optional<std::string>& certificateLeaf = std::nullopt,
                      const std::filesystem::path& program = TESSEL_RECOVERY_FAKE_ARBITER) const;
  // What the fake arbiter does when it runs next (see fake_arbiter_main.cpp).
  void arbiterKnobs(const base::Json& knobs) const;
  // How the fake arbiter was last started; none when it never ran.
  std::optional<base::Json> arbiterRun() const;
  // The stand-in codesign's calls but the world's signing, each its arguments after argv[0].
  std::vector<std::vector<std::string>> codesignCalls() const;
  // The stand-in tools' knobs (knobs.json of this HOME).
  void toolKnobs(const base::Json& knobs) const;

  // recoverNonTerminalTransaction of `transaction` (by default the journal on disk) with
  // `timeout`.
  DesktopUpdateTransactionRecovery::Outcome recover(
      std::chrono::duration<double> timeout = std::chrono::seconds(10)) const;
  DesktopUpdateTransactionRecovery::Outcome recover(
      const base::Json& transaction,
      std::chrono::duration<double> timeout = std::chrono::seconds(10)) const;
  // Every line logged so far.
  std::vector<std::string> logLines() const;

  config::AppPaths paths;
  std::filesystem::path root;
  UpdateSettings settings;
  std::shared_ptr<platform::CapturingSystemLog> log;
};

}  // namespace tessel::update::testing
