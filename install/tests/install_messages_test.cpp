/*
 * Checks that the messages listed by installMessages() show no translation faults; the expected
 * list of faults is empty.
 */
#include "install/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/testing/localization_fixtures.h"

namespace tessel::install {
namespace {

TEST(InstallMessages, EveryMessageIsTranslatedInEveryTable) {
  EXPECT_EQ(config::testing::translationFaults(installMessages()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessel::install
