/*
 * Builds a controller from hand-made paths and a bare platform, then checks the names and the
 * launchctl target it derives from the test identity and the platform's uid.
 */
#include <gtest/gtest.h>

#include <memory>

#include "net/local_url_session_http_client.h"
#include "services/service_controller.h"

namespace tessel::services {
namespace {

TEST(ControllerLabels, TheControllerUsesItsIdentityAndUid) {
  ServicePlatform platform;
  platform.uid = 1000;
  platform.http = std::make_shared<net::LocalURLSessionHTTPClient>();
  auto controller = makeServiceController(
      config::AppPaths{"/home/me", "/Applications/Tessel Test.app",
                       config::DesktopProductIdentity::test()},
      platform);

  EXPECT_EQ(controller->coreLabel(), "app.tessel.test.core-v2");
  EXPECT_EQ(controller->tunnelLabel(), "app.tessel.test.tunnel");
  EXPECT_EQ(controller->corePlistName(), "app.tessel.test.core-v2.plist");
  EXPECT_EQ(controller->tunnelPlistName(), "app.tessel.test.tunnel.plist");
  // The number comes from the platform, not from the process running the test: the 1000 set above
  // must appear between "gui/" and the label.
  EXPECT_EQ(controller->launchctlTarget(controller->tunnelLabel()),
            "gui/1000/app.tessel.test.tunnel");
  // The health probes go through the platform's loopback client.
  EXPECT_EQ(controller->localHTTPClient, platform.http);
}

}  // namespace
}  // namespace tessel::services
