#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "standins/common/testing/standin_server_process.h"
#include "standins/npm-registry/registry_request_log.h"

namespace tessel::standins::npm_registry::testing {

// The releases of the standard test packages. Each adapter release holds the test adapter
// (fixtures/adapter: dist/index.js) as its `bin` entry; "latest" is kAdapterVersion unless a
// knob names another.
// The adapter of both presets; codex's depends on kDependencyPackage.
inline constexpr std::string_view kAdapterVersion = "1.0.0";
// A second, newer release of the codex adapter.
inline constexpr std::string_view kNewerAdapterVersion = "1.1.0";
// A codex adapter release whose engines ask for node ">=99".
inline constexpr std::string_view kFutureNodeVersion = "9.0.0";
// A codex adapter release whose `bin` is a single text.
inline constexpr std::string_view kTextBinVersion = "8.0.0";
// A plain package the codex adapter depends on (version kAdapterVersion).
inline constexpr std::string_view kDependencyPackage = "tessel-acp-test-dependency";

// One release to pack: its name, version and the package.json members beyond those two.
struct TestPackage {
  std::string name;
  std::string version;
  base::Json manifest = base::Json::object();
  // Whether the release holds the test adapter's files.
  bool adapter = true;
};

// The standard releases above.
std::vector<TestPackage> standardTestPackages();

// Packs `packages` with the machine's `npm pack` into `folder` and writes its catalog; the first
// release listed of each package is its "latest". Throws std::runtime_error when npm fails.
void packTestPackages(const std::filesystem::path& folder, const std::vector<TestPackage>& packages);

// The standard releases, packed once per test program into a folder of its own.
const std::filesystem::path& standardPackagesFolder();

// This build's npm-registry program.
std::filesystem::path npmRegistryExecutable();

// A registry process a test started with HOME `home`, serving `packages` on a loopback port the
// system picked. The value owns the process: stop() or going away ends it by pid (SIGTERM, then
// SIGKILL) and reaps it.
class NpmRegistryProcess {
 public:
  // Starts the registry and waits up to 10 s for its announcement; its output goes to `log`.
  // Throws std::runtime_error when it does not come up.
  NpmRegistryProcess(const std::filesystem::path& home, const std::filesystem::path& packages,
                     const std::filesystem::path& log);

  pid_t pid() const { return server_.pid(); }
  int port() const { return server_.port(); }
  // "http://127.0.0.1:<port>".
  std::string origin() const;
  // <home>/.tessel-standins.
  const std::filesystem::path& stateFolder() const { return server_.stateFolder(); }
  // Replaces the registry's knobs (the "npm-registry" member of knobs.json).
  void setKnobs(const base::Json& knobs) const;
  // The requests logged so far.
  std::vector<RegistryRequest> requests() const;
  // The registry's output so far.
  std::string log() const { return server_.log(); }

  // SIGTERM, then SIGKILL after `grace`; the wait status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) { return server_.stop(grace); }

 private:
  standins::testing::StandinServerProcess server_;
};

}  // namespace tessel::standins::npm_registry::testing
