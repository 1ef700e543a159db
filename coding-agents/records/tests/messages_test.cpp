/*
 * Runs the shared translation check over this module's message list and expects no faults, so a
 * failure prints the faults found.
 */
#include "coding-agents/records/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/testing/localization_fixtures.h"

namespace tessel::coding_agents {
namespace {

TEST(CodingAgentMessagesTest, EveryMessageIsTranslatedInEveryTable) {
  EXPECT_EQ(config::testing::translationFaults(codingAgentMessages()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessel::coding_agents
