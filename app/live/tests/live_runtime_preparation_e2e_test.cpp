// The start-up preparation over its live collaborators, on a test bundle in its own HOME with its
// own tessel-launchd and the stand-in Core.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/actions/tessel_runtime_preparation.h"
#include "app/live/tests/live_world.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;

class LiveRuntimePreparationTest : public ::testing::Test, protected testing::LiveWorld {
 protected:
  TesselRuntimePreparation prepare() {
    entries();
    return run(prepareRuntimeProductSurface(liveRuntimePreparationSteps(settings()), model_.get()));
  }
};

TEST_F(LiveRuntimePreparationTest, ASkippedOrUnconfiguredStartIsReadyWithoutTouchingTheServices) {
  variables_[skipRuntimeProductSurfaceUpgradeVariable] = "1";
  EXPECT_EQ(prepare(), TesselRuntimePreparation::ready);

  variables_.erase(skipRuntimeProductSurfaceUpgradeVariable);
  fs::remove(paths_.configurationFile());
  EXPECT_EQ(prepare(), TesselRuntimePreparation::ready);
  EXPECT_FALSE(corePid());
}

}  // namespace
}  // namespace tessel::app
