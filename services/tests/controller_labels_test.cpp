#include <gtest/gtest.h>

#include "services/service_controller.h"

namespace tessel::services {
namespace {

TEST(ControllerLabels, TheControllerUsesItsIdentityAndUid) {
  ServicePlatform platform;
  platform.uid = 1000;
  auto controller = makeServiceController(
      config::AppPaths{"/home/me", "/Applications/Tessel Test.app",
                       config::DesktopProductIdentity::test()},
      nullptr, platform);

  EXPECT_EQ(controller->coreLabel(), "app.tessel.test.core-v2");
  EXPECT_EQ(controller->tunnelLabel(), "app.tessel.test.tunnel");
  EXPECT_EQ(controller->corePlistName(), "app.tessel.test.core-v2.plist");
  EXPECT_EQ(controller->tunnelPlistName(), "app.tessel.test.tunnel.plist");
  EXPECT_EQ(controller->launchctlTarget(controller->tunnelLabel()),
            "gui/1000/app.tessel.test.tunnel");
  // Without a client of its own, the controller makes the loopback one.
  EXPECT_NE(controller->localHTTPClient, nullptr);
}

}  // namespace
}  // namespace tessel::services
