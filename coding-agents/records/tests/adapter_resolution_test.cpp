/*
 * Checks the resolution given for a preset without an adapter: not available, no command or
 * arguments, and a detail that joins a state label, a middle dot and the missing-adapter sentence.
 * The custom preset is labelled "Not configured", the others tested here "Not installed".
 */
#include "coding-agents/records/adapter_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coding-agents/records/tests/localized_fixture.h"

namespace tessel::coding_agents {
namespace {

struct UnavailableCase {
  ACPAgentPreset preset;
  // Without a value the fixture falls back to its preferred language, English.
  std::optional<std::string> userInterfaceLanguage;
  std::string detail;
};

TEST(AdapterResolutionTest, UnavailableResolutionFramesTheMissingAdapterMessage) {
  const std::vector<UnavailableCase> cases = {
      {ACPAgentPreset::codex, std::nullopt,
       "Not installed \u00B7 Could not find codex-acp or @agentclientprotocol/codex-acp"},
      {ACPAgentPreset::grok, std::nullopt, "Not installed \u00B7 Could not find grok"},
      {ACPAgentPreset::custom, std::nullopt,
       "Not configured \u00B7 Enter the absolute path to an executable ACP Adapter"},
      {ACPAgentPreset::claude, "zh-Hans",
       "未安装 \u00B7 找不到 claude-agent-acp 或 @agentclientprotocol/claude-agent-acp"},
      {ACPAgentPreset::custom, "zh-Hans", "未配置 \u00B7 请输入可执行 ACP 适配器的绝对路径"},
  };
  for (const UnavailableCase& c : cases) {
    // Built anew for each case, since the language is set in the constructor and the detail is
    // localised during the call below.
    LocalizedFixture fixture(c.userInterfaceLanguage);
    EXPECT_EQ(unavailableResolution(c.preset),
              (ACPAdapterResolution{
                  .available = false, .command = {}, .arguments = {}, .detail = c.detail}))
        << rawValue(c.preset) << " " << c.userInterfaceLanguage.value_or("system");
  }
}

}  // namespace
}  // namespace tessel::coding_agents
