/*
 * Checks the launchd agent definitions made from a layout: their labels, their order and their
 * throttle intervals. Both tests set only the identity and the intervals, leaving the rest of the
 * layout at its defaults.
 */
#include "bundle/agent_definitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/product_identity.h"

namespace tessel::bundle {
namespace {

// Collects the labels in order and, on the way, checks that each definition agrees with itself:
// the label inside the dictionary and the file name both have to match the label field.
std::vector<std::string> labelsOf(const std::vector<AgentDefinition>& definitions) {
  std::vector<std::string> labels;
  for (const AgentDefinition& definition : definitions) {
    labels.push_back(definition.label);
    EXPECT_EQ(definition.dictionary["Label"], definition.label);
    EXPECT_EQ(definition.fileName(), definition.label + ".plist");
  }
  return labels;
}

// Comparing vectors fixes the order as well as the names; the next test picks definitions by these
// positions.
TEST(AgentDefinitionsTest, LabelsFollowTheIdentitysNamespace) {
  BundleLayout layout;
  layout.identity = config::DesktopProductIdentity::production();
  EXPECT_EQ(labelsOf(agentDefinitions(layout)),
            (std::vector<std::string>{"app.tessel.core-v2", "app.tessel.core", "app.tessel.tunnel",
                                      "app.tessel.menu-login"}));
  layout.identity = config::DesktopProductIdentity::test();
  EXPECT_EQ(labelsOf(agentDefinitions(layout)),
            (std::vector<std::string>{"app.tessel.test.core-v2", "app.tessel.test.core",
                                      "app.tessel.test.tunnel", "app.tessel.test.menu-login"}));
}

TEST(AgentDefinitionsTest, ThrottleIntervalsComeFromTheLayout) {
  BundleLayout layout;
  layout.identity = config::DesktopProductIdentity::production();
  layout.coreThrottleInterval = 10;
  layout.tunnelThrottleInterval = 0.5;
  auto definitions = agentDefinitions(layout);
  // Stops the test here on a wrong count, since the indexing below would run past the end.
  ASSERT_EQ(definitions.size(), 4u);
  // Whole seconds are written as an integer, as launchd reads them.
  EXPECT_TRUE(definitions[0].dictionary["ThrottleInterval"].is_number_integer());
  EXPECT_EQ(definitions[0].dictionary["ThrottleInterval"], 10);
  // Both Core definitions share one interval, while the tunnel at index 2 has its own.
  EXPECT_EQ(definitions[1].dictionary["ThrottleInterval"], 10);
  EXPECT_EQ(definitions[2].dictionary["ThrottleInterval"], 0.5);
  // The login agent gets no interval, even though the layout sets both values.
  EXPECT_FALSE(definitions[3].dictionary.contains("ThrottleInterval"));
  EXPECT_LT(kAgentExitTimeOut, 5);
}

}  // namespace
}  // namespace tessel::bundle
