/*
 * Builds real npm tarballs from small generated source folders, records them in a catalog, and
 * runs the registry program that serves them to tests. packTestPackages lays out each release, has
 * `npm pack` turn it into a tarball and notes the manifest and tarball path under the package's
 * name; the catalog is written last, into the same folder. standardPackagesFolder does this once
 * per test program for the list from standardTestPackages. NpmRegistryProcess is handed such a
 * folder and deals with the running registry through its port and its state folder, where knobs
 * are written and logged requests are read.
 */
#include "standins/npm-registry/testing/npm_registry_process.h"

#include <fstream>
#include <stdexcept>

#include "base/testing/temporary_folder.h"
#include "coding-agents/records/acp_agent_preset.h"
#include "platform/process_runner.h"
#include "standins/common/standin_state.h"
#include "standins/npm-registry/registry_catalog.h"
#include "standins/npm-registry/registry_server.h"
#include "tessel_build_config.h"

namespace tessel::standins::npm_registry::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kPackTimeoutSeconds = 120;

// nodePackage is dereferenced without a check, so the preset must be one whose adapter has a node
// package; the same holds for binName.
std::string packageName(coding_agents::ACPAgentPreset preset) {
  return std::string(coding_agents::adapterSearch(preset).nodePackage->packageName);
}

std::string binName(coding_agents::ACPAgentPreset preset) {
  return std::string(coding_agents::adapterSearch(preset).nodePackage->binName);
}

fs::path adapterFixture() { return fs::path(TESSEL_SOURCE_DIR) / "standins/npm-registry/fixtures/adapter"; }

// The file name `npm pack` gives a release: the scope's "@" dropped and its "/" a "-".
std::string packedName(const std::string& name, const std::string& version) {
  // "@agentclientprotocol/codex-acp" at 1.0.0 becomes "agentclientprotocol-codex-acp-1.0.0.tgz".
  // packTestPackages looks for npm's output under this name, so the two must agree.
  std::string flat = name.starts_with("@") ? name.substr(1) : name;
  for (char& c : flat) {
    if (c == '/') c = '-';
  }
  return flat + "-" + version + ".tgz";
}

// Lays out the release's source folder: package.json and its files.
base::Json layOut(const fs::path& source, const TestPackage& package) {
  fs::create_directories(source);
  base::Json manifest = package.manifest;
  // Set after the copy, so the package's own name and version win over members of the same name in
  // its manifest.
  manifest["name"] = package.name;
  manifest["version"] = package.version;
  if (package.adapter) {
    fs::copy(adapterFixture(), source, fs::copy_options::recursive);
  } else {
    manifest["main"] = "index.js";
    std::ofstream(source / "index.js") << "module.exports = 'dependency';\n";
  }
  // Written after the fixture is copied, so this manifest replaces any package.json that came with
  // it. The unnamed stream closes at the end of the statement, which puts the text on disk before
  // npm reads it.
  std::ofstream(source / "package.json") << manifest.dump(2) << "\n";
  return manifest;
}

}  // namespace

// The order counts: codex 1.0.0 comes before its other releases, so packTestPackages makes it
// "latest" although 1.1.0, 9.0.0 and 8.0.0 follow.
std::vector<TestPackage> standardTestPackages() {
  using coding_agents::ACPAgentPreset;
  const std::string codex = packageName(ACPAgentPreset::codex);
  const std::string claude = packageName(ACPAgentPreset::claude);
  // The object form of `bin`, command name to script; the kTextBinVersion release gives the bare
  // text instead.
  auto bin = [](ACPAgentPreset preset) { return base::Json{{binName(preset), "dist/index.js"}}; };
  const std::string adapter(kAdapterVersion);
  const std::string dependency(kDependencyPackage);
  return {
      {codex, adapter, {{"bin", bin(ACPAgentPreset::codex)}, {"dependencies", {{dependency, adapter}}}}},
      {codex, std::string(kNewerAdapterVersion), {{"bin", bin(ACPAgentPreset::codex)}}},
      {codex, std::string(kFutureNodeVersion), {{"bin", bin(ACPAgentPreset::codex)}, {"engines", {{"node", ">=99"}}}}},
      {codex, std::string(kTextBinVersion), {{"bin", "dist/index.js"}}},
      {claude, adapter, {{"bin", bin(ACPAgentPreset::claude)}}},
      {dependency, adapter, base::Json::object(), false},
  };
}

void packTestPackages(const fs::path& folder, const std::vector<TestPackage>& packages) {
  tessel::testing::TemporaryFolder work;
  fs::create_directories(folder);
  // Creates both files empty. npm is pointed at them below so that the machine's own user and
  // global settings do not affect the packing.
  std::ofstream(work.path() / "user.npmrc").flush();
  std::ofstream(work.path() / "global.npmrc").flush();
  RegistryCatalog catalog;
  platform::LiveProcessRunner runner;
  int index = 0;
  for (const TestPackage& package : packages) {
    // Numbered folders keep the releases apart, since several share one package name.
    fs::path source = work.path() / "sources" / std::to_string(index++);
    base::Json manifest = layOut(source, package);
    auto result = runner.run(TESSEL_NPM_PROGRAM,
                             {"pack", source.string(), "--pack-destination", folder.string(), "--ignore-scripts",
                              "--userconfig", (work.path() / "user.npmrc").string(), "--globalconfig",
                              (work.path() / "global.npmrc").string(), "--cache", (work.path() / "cache").string()},
                             {{"HOME", work.path().string()}, {"NO_UPDATE_NOTIFIER", "1"}}, kPackTimeoutSeconds);
    fs::path tarball = folder / packedName(package.name, package.version);
    // A zero status alone is not enough: the catalog is about to point at this file, so a tarball
    // missing under the expected name counts as a failure too.
    if (result.status != 0 || !fs::exists(tarball)) {
      throw std::runtime_error("npm pack of " + package.name + "@" + package.version + " failed:\n" + result.output);
    }
    CatalogPackage& served = catalog[package.name];
    // Only the first release of a name finds this empty; later ones add a version and leave
    // "latest" alone.
    if (served.latest.empty()) served.latest = package.version;
    served.versions[package.version] = {manifest, tarball};
  }
  // Comes after the loop, so a release that fails to pack throws before a catalog of a partial set
  // is written.
  writeCatalog(folder, catalog);
}

const fs::path& standardPackagesFolder() {
  // Removed with everything in it when the test program ends.
  static tessel::testing::TemporaryFolder folder;
  // The comma expression makes the packing part of a static's initialisation, which runs once even
  // when threads arrive together. If packing throws, the static stays uninitialised and the next
  // call tries again.
  static const bool packed = (packTestPackages(folder.path(), standardTestPackages()), true);
  (void)packed;
  return folder.path();
}

fs::path npmRegistryExecutable() { return standins::testing::standinExecutable("npm-registry"); }

NpmRegistryProcess::NpmRegistryProcess(const fs::path& home, const fs::path& packages, const fs::path& log)
    : server_("npm-registry", home, {"--packages", packages.string()}, registryAnnouncementFile, log) {}

std::string NpmRegistryProcess::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

void NpmRegistryProcess::setKnobs(const base::Json& knobs) const {
  writeKnobs(stateFolder(), {{"npm-registry", knobs}});
}

std::vector<RegistryRequest> NpmRegistryProcess::requests() const { return readRegistryRequests(stateFolder()); }

}  // namespace tessel::standins::npm_registry::testing
