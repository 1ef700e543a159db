/*
 * Checks that reading the deployment record gives the same metadata as parsing the fixture's
 * record directly, and that a record with missing keys gives no value and one log line instead of
 * an exception.
 */
#include "views/kit/deployment_record.h"

#include <gtest/gtest.h>

#include "config/testing/fixture_bundle.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using config::testing::FixtureBundle;
using config::testing::FixtureIdentity;
using testing::ViewWorld;

TEST(DeploymentRecord, AValidRecordIsReadAndNothingLogged) {
  ViewWorld world;
  std::optional<config::TesselDeploymentMetadata> record = readDeploymentRecord(world.context());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, config::TesselDeploymentMetadata::parse(
                         FixtureBundle::deploymentRecord(FixtureIdentity::test)));
  EXPECT_TRUE(world.log.lines().empty());
}

TEST(DeploymentRecord, AnUnreadableRecordGivesNoneAndOneLogLine) {
  base::Json broken = FixtureBundle::deploymentRecord(FixtureIdentity::test);
  broken.erase("TesselServerOrigin");
  // One record lacks a single key, the other has none; both must be logged as missingValue. A new
  // world for each keeps the expected line count at 1.
  for (const base::Json& info : {broken, base::Json::object()}) {
    ViewWorld world({.infoDictionary = info});
    EXPECT_FALSE(readDeploymentRecord(world.context()).has_value());
    ASSERT_EQ(world.log.lines().size(), 1u);
    EXPECT_NE(world.log.lines()[0].find("missingValue"), std::string::npos)
        << world.log.lines()[0];
  }
}

}  // namespace
}  // namespace tessel::views
