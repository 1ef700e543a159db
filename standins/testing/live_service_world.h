#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/app_paths.h"
#include "config/product_identity.h"
#include "config/service/service_configuration.h"
#include "platform/file_descriptor.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"
#include "services/service_platform.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"

namespace tessel::standins::testing {

// Real processes for the end-to-end tests of the services and the installer: a test bundle
// (version 1.4.2) assembled in its own HOME and served by its own tessel-launchd, with kestrel.env
// naming a free loopback port and an access key in the private folder. Fixtures derive from it, next to ::testing::Test, and
// build their controller on livePlatform(); the environment stops every noted process at the end.
class LiveServiceWorld {
 protected:
  LiveServiceWorld();

  // The live platform of the bundle (its own tessel-launchd, the loopback client, no folder
  // opener); `processRunner` replaces the live runner when given.
  services::ServicePlatform livePlatform(
      std::shared_ptr<platform::ProcessRunner> processRunner = nullptr);

  // The kestrel calls recorded so far whose argv begins with `first`.
  std::vector<base::Json> kestrelCalls(const std::string& first) const;

  ::tessel::testing::LaunchdTestEnvironment environment_;
  config::DesktopProductIdentity identity_ = config::DesktopProductIdentity::test();
  std::filesystem::path bundle_ = environment_.home() / "Applications" / "Tessel Test.app";
  config::AppPaths paths_{environment_.home(), bundle_, identity_};
  int port_;
  // kestrel.env as written, loaded back.
  config::ServiceConfiguration configuration_;
  // The system log of every livePlatform().
  std::shared_ptr<platform::CapturingSystemLog> log_ =
      std::make_shared<platform::CapturingSystemLog>();
};

// A TCP socket of this test process listening on `address`:`port` (IPv4 or IPv6 literal); a
// failure to bind or listen fails the running test.
platform::FileDescriptor listenOn(const std::string& address, int port);

}  // namespace tessel::standins::testing
