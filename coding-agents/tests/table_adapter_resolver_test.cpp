/*
 * Checks that the table-driven resolver returns the scripted answer for a preset set with
 * setAvailable and the standard unavailable answer for one left unset. It then checks that both
 * lookups were logged in call order with their arguments unchanged.
 */
#include "coding-agents/testing/table_adapter_resolver.h"

#include <gtest/gtest.h>

#include "coding-agents/records/tests/localized_fixture.h"

namespace tessel::coding_agents::testing {
namespace {

TEST(TableAdapterResolverTest, AnswersFromItsTableAndRecordsEachCall) {
  LocalizedFixture english(std::nullopt);
  TableAdapterResolver resolver;
  resolver.setAvailable(ACPAgentPreset::grok, "/usr/local/bin/grok", {"agent", "stdio"});

  ACPAdapterResolution grok =
      resolver.resolveAdapter(ACPAgentPreset::grok, "", {}, "/home/a", {{"PATH", "/usr/bin"}});
  ACPAdapterResolution custom =
      resolver.resolveAdapter(ACPAgentPreset::custom, " ./adapter ", {"--stdio"}, "/home/a", {});

  EXPECT_EQ(grok, (ACPAdapterResolution{.available = true,
                                        .command = "/usr/local/bin/grok",
                                        .arguments = {"agent", "stdio"},
                                        .detail = "Detected \u00B7 /usr/local/bin/grok"}));
  EXPECT_EQ(custom, unavailableResolution(ACPAgentPreset::custom));
  // The custom command keeps its surrounding blanks in the log, and the call is logged even though
  // the table held no answer for it.
  EXPECT_EQ(resolver.calls(),
            (std::vector<TableAdapterResolver::Call>{
                {ACPAgentPreset::grok, "", {}, "/home/a", {{"PATH", "/usr/bin"}}},
                {ACPAgentPreset::custom, " ./adapter ", {"--stdio"}, "/home/a", {}},
            }));
}

}  // namespace
}  // namespace tessel::coding_agents::testing
