/*
 * Checks that the agent labels come from adding fixed suffixes to a namespace, and that the plist
 * name and the launchctl target are in turn built around one finished label.
 */
#include "config/agent_labels.h"

#include <gtest/gtest.h>

namespace tessel::config {
namespace {

TEST(AgentLabels, DeriveFromTheNamespace) {
  EXPECT_EQ(AgentLabels::forNamespace("app.tessel"),
            (AgentLabels{"app.tessel.core-v2", "app.tessel.tunnel", "app.tessel.menu-login",
                         "app.tessel.core"}));
  EXPECT_EQ(AgentLabels::forNamespace("app.tessel.test").core, "app.tessel.test.core-v2");
  EXPECT_EQ(agentPlistName("app.tessel.tunnel"), "app.tessel.tunnel.plist");
  EXPECT_EQ(launchctlTarget(501, "app.tessel.core-v2"), "gui/501/app.tessel.core-v2");
}

}  // namespace
}  // namespace tessel::config
