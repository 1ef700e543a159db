/*
 * Builds the world the arbiter tests run in: an installed and a new app bundle under the home
 * folder, an install root, and the staged journal that links them. Construction assembles the
 * bundles, stage() fills the journal, and arguments() and run() then read from it, so stage() must
 * come first. The arbiter runs as a child process with a time limit.
 */
#include "cmd/kestrel-arbiter/tests/staged_bundles.h"

#include <stdlib.h>

#include <chrono>

#include "base/testing/file_checks.h"
#include "bundle/bundle_assembler.h"
#include "config/product_identity.h"
#include "platform/child_process.h"
#include "tessel_build_config.h"

namespace tessel::arbitercmd::testing {

namespace fs = std::filesystem;

namespace {

fs::path canonicalHome() {
  // Resolves links in HOME, which must name an existing folder, and writes the result back so
  // later readers of HOME build the same paths.
  fs::path home = fs::canonical(::getenv("HOME"));
  ::setenv("HOME", home.c_str(), 1);
  return home;
}

}  // namespace

void assembleTestBundle(const fs::path& destination, const std::string& commit, const fs::path& arbiter,
                        const std::optional<base::Json>& knobs) {
  bundle::BundleLayout layout;
  layout.destination = destination;
  layout.identity = config::DesktopProductIdentity::test();
  layout.version = TESSEL_PROJECT_VERSION;
  layout.sourceCommit = commit;
  layout.serverOrigin = TESSEL_TEST_SERVER_ORIGIN;
  layout.mainExecutable = fs::path(TESSEL_STANDIN_BIN_DIR) / "tessel-app";
  layout.helperReplacements["kestrel-arbiter"] = arbiter;
  layout.standinKnobs = knobs;
  bundle::assembleBundle(layout);
}

std::map<fs::path, std::string> filesUnder(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are left out, so comparing two of these maps does not notice an empty folder coming
    // or going.
    if (entry.is_regular_file()) files[entry.path()] = tessel::testing::readFile(entry.path());
  }
  return files;
}

// The root and the store derive from home, so home must be initialised before them.
StagedBundles::StagedBundles(const fs::path& arbiter, const std::optional<base::Json>& installedKnobs,
                             const std::optional<base::Json>& newKnobs)
    : home(canonicalHome()),
      root(home / "Library" / "Application Support" / "Tessel Test"),
      store(updateengine::NewStore(root.string())) {
  request.root = root;
  request.installedApp = home / "Applications" / "Tessel Test.app";
  request.newApp = home / "Downloads" / "Tessel Test.app";
  assembleTestBundle(request.installedApp, kSourceCommit, arbiter, installedKnobs);
  assembleTestBundle(request.newApp, kTargetCommit, arbiter, newKnobs);
  fs::create_directories(root);
  // Replaces the mode given at creation with 0700, whatever the umask was.
  fs::permissions(root, fs::perms::owner_all);
}

updateengine::Transaction StagedBundles::stage() {
  // Kept as a member as well as returned; changing the returned copy does not affect later runs.
  journal = updatestaging::prepareStaging(request);
  return journal;
}

std::vector<std::string> StagedBundles::arguments() const {
  return {"--root", root.string(), "--transaction-id", journal.transactionID};
}

ArbiterRun StagedBundles::run(const std::vector<std::string>& arguments, const fs::path& program,
                              std::stop_token stop) const {
  platform::ChildProcessRequest child;
  // The default program is the copy named by the journal, not the helper inside the bundle.
  child.executable = program.empty() ? journal.macOS->sourceArbiterPath : program.string();
  child.arguments = arguments;
  child.input.kind = platform::ChildInput::Kind::null;
  // Ends a hung arbiter after a minute even when nobody requests a stop.
  child.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  child.stop = stop;
  child.killWait = std::chrono::seconds(5);
  platform::ChildProcessResult result = platform::runChildProcess(child);
  // A death by signal is folded into the status as shells do: SIGKILL, signal 9, gives 137.
  return {result.signaled ? 128 + result.status : result.status, result.output, result.error};
}

}  // namespace tessel::arbitercmd::testing
