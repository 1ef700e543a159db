#include "standins/testing/release_bundle.h"

#include "bundle/helper_programs.h"
#include "config/deployment_metadata.h"

namespace tessel::standins::testing {

namespace fs = std::filesystem;

namespace {

void placeTrueAs(const fs::path& program) {
  // An existing program is kept, so several layouts can share one folder; without this test
  // copy_file would throw on the second call, as it refuses an existing target by default.
  if (fs::exists(program)) return;
  fs::create_directories(program.parent_path());
  fs::copy_file("/usr/bin/true", program);
  fs::permissions(program, fs::perms(0755));
}

}  // namespace

bundle::BundleLayout releaseBundleLayout(const fs::path& destination,
                                         const config::DesktopProductIdentity& identity,
                                         const std::string& version,
                                         const std::string& sourceCommit,
                                         const fs::path& programsFolder) {
  using Environment = config::TesselDeploymentMetadata::Environment;
  bundle::BundleLayout layout;
  layout.destination = destination;
  layout.identity = identity;
  layout.version = version;
  layout.sourceCommit = sourceCommit;
  // The origin follows from the identity alone: the test identity gets the test origin, any other
  // the production one.
  layout.serverOrigin = config::expectedServerOrigin(
      identity == config::DesktopProductIdentity::test() ? Environment::test
                                                          : Environment::production);
  layout.standinBinDir = programsFolder / "standins";
  layout.helperBinDir = programsFolder / "product";
  for (const bundle::HelperProgram& helper : bundle::helperPrograms(identity)) {
    bool standin = helper.source == bundle::HelperSource::standins;
    placeTrueAs((standin ? layout.standinBinDir : layout.helperBinDir) / helper.name);
  }
  layout.mainExecutable = programsFolder / "main";
  placeTrueAs(*layout.mainExecutable);
  return layout;
}

}  // namespace tessel::standins::testing
