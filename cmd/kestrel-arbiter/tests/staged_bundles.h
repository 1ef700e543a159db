#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"
#include "internal/updateengine/store.h"
#include "internal/updateengine/transaction.h"
#include "internal/updatestaging/staging.h"

namespace tessel::arbitercmd::testing {

// The source build's commit (the installed bundle) and the target build's (the new one).
inline const std::string kSourceCommit(40, '1');
inline const std::string kTargetCommit(40, '2');

// What one run of an arbiter program left.
struct ArbiterRun {
  int status = 0;
  std::string output;
  std::string error;
};

// Assembles a test bundle of this build's version at `destination` for `commit`, carrying
// `arbiter` as its arbiter and `knobs` (when given) as its standin.json.
void assembleTestBundle(const std::filesystem::path& destination, const std::string& commit,
                        const std::filesystem::path& arbiter, const std::optional<base::Json>& knobs = {});

// Every regular file under `folder` with its content: what a run that must change nothing has to
// leave as it was.
std::map<std::filesystem::path, std::string> filesUnder(const std::filesystem::path& folder);

// A test HOME (made canonical, as the update root's checks want it) with two assembled test
// bundles of this build's version: the installed one (kSourceCommit) in ~/Applications and the
// new one (kTargetCommit) in ~/Downloads, whose Contents/Helpers/kestrel-arbiter is `arbiter`
// (the product program unless a test gives the hooked one). `installedKnobs` and `newKnobs`, when
// given, are the bundles' standin.json: the faults of that build's app and Core.
class StagedBundles {
 public:
  explicit StagedBundles(const std::filesystem::path& arbiter, const std::optional<base::Json>& installedKnobs = {},
                         const std::optional<base::Json>& newKnobs = {});

  // Stages an update of the installed bundle to the new one (the staging library, no arbiter
  // started) and returns the journal written.
  updateengine::Transaction stage();

  // Runs the program at `program` (by default the journal's arbiter copy) with `arguments`,
  // waiting at most a minute; a stop request ends it with SIGKILL.
  ArbiterRun run(const std::vector<std::string>& arguments, const std::filesystem::path& program = {},
                 std::stop_token stop = {}) const;
  // The arguments of a normal run of the staged transaction.
  std::vector<std::string> arguments() const;

  std::filesystem::path home;
  // The update root of the test identity.
  std::filesystem::path root;
  updateengine::Store store;
  updatestaging::StagingRequest request;
  updateengine::Transaction journal;
};

}  // namespace tessel::arbitercmd::testing
