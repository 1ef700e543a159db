#include "services/service_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace tessel::services {
namespace {

using namespace std::chrono_literals;

TEST(ServicePlatform, TheLivePlatformIsComplete) {
  // This test program lies in no bundle; the platform is made all the same, without a daemon.
  ServicePlatform live = ServicePlatform::live();

  EXPECT_NE(live.serviceManagement, nullptr);
  EXPECT_NE(live.processRunner, nullptr);
  EXPECT_NE(live.clock, nullptr);
  EXPECT_NE(live.log, nullptr);
  ASSERT_NE(live.mainBundle, nullptr);
  EXPECT_FALSE(live.mainBundle->bundlePath().has_value());
  EXPECT_EQ(live.toolPaths, platform::buildToolPaths());
  EXPECT_EQ(live.uid, ::getuid());
  EXPECT_EQ(live.launchctlTimeout, 10s);
  EXPECT_EQ(live.lsofTimeout, 2s);
  EXPECT_EQ(live.coreCommandTimeout, 10s);
}

}  // namespace
}  // namespace tessel::services
