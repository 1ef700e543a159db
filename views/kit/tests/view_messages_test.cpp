/*
 * Checks the window's whole message list against the translation tables; comparing with an empty
 * list makes a failure print the faults found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/testing/localization_fixtures.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

TEST(ViewMessages, EveryMessageIsTranslatedInEveryTable) {
  EXPECT_EQ(config::testing::translationFaults(viewMessages()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessel::views
