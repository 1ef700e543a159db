#include "update/update_progress.h"

#include <gtest/gtest.h>

namespace tessel::update {
namespace {

TEST(TesselUpdateProgress, DownloadingValuesAreEqualOnlyWithEqualFractions) {
  EXPECT_EQ(TesselUpdateProgress::downloading(0.5), TesselUpdateProgress::downloading(0.5));
  EXPECT_NE(TesselUpdateProgress::downloading(0.5), TesselUpdateProgress::downloading(0.25));
  EXPECT_NE(TesselUpdateProgress::downloading(0), TesselUpdateProgress::checking());
  EXPECT_EQ(TesselUpdateProgress::checking(), TesselUpdateProgress::checking());
  // A stray fraction on a stage without one does not count.
  EXPECT_EQ((TesselUpdateProgress{TesselUpdateProgress::Stage::installing, 0.7}),
            TesselUpdateProgress::installing());
}

}  // namespace
}  // namespace tessel::update
