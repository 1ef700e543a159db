#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "config/app_paths.h"
#include "config/product_identity.h"
#include "install/installer_runner.h"
#include "install/testing/fake_installer_service.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/core_test_bundle.h"

namespace tessel::install::testing {

// A test bundle with the stand-in Core, whose home is the HOME of the test while it runs: the
// installer starts the Core with the app's own environment, and the stand-in keeps its state and
// its call log under that HOME.
class StandinCoreFixture : public ::testing::Test {
 protected:
  StandinCoreFixture() : bundle_(standins::testing::CoreTestBundle::create(folder_.path())) {
    const char* previous = ::getenv("HOME");
    previousHome_ = previous == nullptr ? "" : previous;
    ::setenv("HOME", bundle_.home().c_str(), 1);
  }
  ~StandinCoreFixture() override { ::setenv("HOME", previousHome_.c_str(), 1); }

  // Replaces the bundle with a fresh one in folder_/`name` (Info.plist with `extraInfo` laid
  // over it), whose home becomes HOME.
  void useFreshBundle(const std::string& name, const base::Json& extraInfo = base::Json::object()) {
    std::filesystem::create_directories(folder_.path() / name);
    bundle_ = standins::testing::CoreTestBundle::create(folder_.path() / name,
                                                        config::testing::FixtureIdentity::test, extraInfo);
    ::setenv("HOME", bundle_.home().c_str(), 1);
  }

  // The test identity with one field changed: the same folders, but plain mode.
  static config::DesktopProductIdentity plainIdentity() {
    config::DesktopProductIdentity identity = config::DesktopProductIdentity::test();
    identity.productNamespace = "app.tessel.other";
    return identity;
  }

  // A runner over the bundle's paths: managed (the test identity) or plain.
  InstallerRunner runner(bool managed = true) const {
    config::AppPaths paths = bundle_.paths();
    if (!managed) paths.productIdentity = plainIdentity();
    return InstallerRunner(std::make_shared<FakeInstallerService>(paths));
  }

  // The Core's runs recorded so far, oldest first.
  std::vector<base::Json> coreCalls() const { return standins::recordedCalls(bundle_.standinState()); }

  // The argument vector of each recorded run.
  std::vector<std::vector<std::string>> coreArguments() const {
    std::vector<std::vector<std::string>> arguments;
    for (const base::Json& call : coreCalls()) arguments.push_back(call.at("argv").get<std::vector<std::string>>());
    return arguments;
  }

  tessel::testing::TemporaryFolder folder_;
  standins::testing::CoreTestBundle bundle_;

 private:
  std::string previousHome_;
};

}  // namespace tessel::install::testing
