/*
 * Runs the shared translation check over the service messages and expects an empty list, so a
 * failure prints the faults.
 */
#include "services/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/testing/localization_fixtures.h"

namespace tessel::services {
namespace {

TEST(ServiceMessages, EveryMessageIsTranslatedInEveryTable) {
  EXPECT_EQ(config::testing::translationFaults(serviceMessages()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessel::services
