/*
 * Converts a live environment into a ServicePlatform and compares the two: the seams must be equal
 * to the environment's, while tool paths, uid and timeouts must come out at their defaults.
 */
#include "services/service_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace tessel::services {
namespace {

using namespace std::chrono_literals;

// The services see the environment they are given, with their own bounds beside it.
TEST(ServicePlatform, AViewOfAnEnvironmentKeepsItsSeamsAndHasTheDefaultBounds) {
  platform::Environment environment = platform::Environment::live();
  // Copy-initialisation needs an implicit conversion from Environment, so making that conversion
  // explicit would stop this line compiling.
  ServicePlatform live = environment;

  EXPECT_EQ(live.serviceManagement, environment.serviceManagement);
  EXPECT_EQ(live.processRunner, environment.processRunner);
  EXPECT_EQ(live.clock, environment.clock);
  EXPECT_EQ(live.log, environment.log);
  EXPECT_EQ(live.mainBundle, environment.mainBundle);
  EXPECT_EQ(live.http, environment.http);
  EXPECT_EQ(live.toolPaths, platform::buildToolPaths());
  EXPECT_EQ(live.uid, ::getuid());
  EXPECT_EQ(live.launchctlTimeout, 10s);
  EXPECT_EQ(live.lsofTimeout, 2s);
  EXPECT_EQ(live.coreCommandTimeout, 10s);
}

}  // namespace
}  // namespace tessel::services
