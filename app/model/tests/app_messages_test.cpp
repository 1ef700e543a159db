/*
 * Checks that the app's messages produce an empty list of translation faults; a failure prints the
 * faults found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/messages.h"
#include "config/testing/localization_fixtures.h"

namespace tessel::app {
namespace {

TEST(AppMessages, EveryMessageIsTranslatedInEveryTable) {
  EXPECT_EQ(config::testing::translationFaults(appMessages()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessel::app
