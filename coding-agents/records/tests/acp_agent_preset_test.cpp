/*
 * Pins the stored spelling of the agent presets, their display names and the sentence shown when
 * an adapter is missing. The raw-value tests go both ways between enum and text. The two message
 * tests run one shared table, and the LocalizedFixture alive during the loop decides which
 * language comes back.
 */
#include "coding-agents/records/acp_agent_preset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coding-agents/records/tests/localized_fixture.h"

namespace tessel::coding_agents {
namespace {

TEST(ACPAgentPresetTest, RawValuesRoundTripInCaseOrder) {
  std::vector<std::string> texts;
  for (ACPAgentPreset preset : allACPAgentPresets()) {
    // Collected in the order allACPAgentPresets() yields, so the comparison after the loop also
    // fails on a reordering, a gap or a duplicate.
    texts.emplace_back(rawValue(preset));
    EXPECT_EQ(presetFromRawValue(rawValue(preset)), preset);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"codex", "claude", "grok", "custom"}));
}

TEST(ACPAgentPresetTest, OnlyTheExactRawValuesNameAPreset) {
  // Matching neither trims nor folds case, and display or program names do not count. The last
  // entry gives its length, 6, so the NUL after "codex" stays in the text; without the length it
  // would be the accepted "codex".
  const std::vector<std::string> refused = {
      "Codex",      " codex",           "codex\n",
      "codex ",     "CUSTOM",           "",
      "grok build", "claude-agent-acp", std::string("codex\0", 6)};
  for (const std::string& text : refused) {
    EXPECT_EQ(presetFromRawValue(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ACPAgentPresetTest, DisplayNames) {
  EXPECT_EQ(displayName(ACPAgentPreset::codex), "Codex");
  EXPECT_EQ(displayName(ACPAgentPreset::claude), "Claude");
  EXPECT_EQ(displayName(ACPAgentPreset::grok), "Grok Build");
  EXPECT_EQ(displayName(ACPAgentPreset::custom), "Custom");
}

struct MissingAdapterCase {
  ACPAgentPreset preset;
  std::string english;
  std::string simplifiedChinese;
};

const std::vector<MissingAdapterCase> kMissingAdapterCases = {
    {ACPAgentPreset::codex, "Could not find codex-acp or @agentclientprotocol/codex-acp",
     "找不到 codex-acp 或 @agentclientprotocol/codex-acp"},
    {ACPAgentPreset::claude,
     "Could not find claude-agent-acp or @agentclientprotocol/claude-agent-acp",
     "找不到 claude-agent-acp 或 @agentclientprotocol/claude-agent-acp"},
    {ACPAgentPreset::grok, "Could not find grok", "找不到 grok"},
    {ACPAgentPreset::custom, "Enter the absolute path to an executable ACP Adapter",
     "请输入可执行 ACP 适配器的绝对路径"},
};

TEST(ACPAgentPresetTest, MissingAdapterMessageInEnglish) {
  // Must stay alive through the loop, because the message is looked up in the fixture's runtime
  // context.
  LocalizedFixture english(std::nullopt);
  for (const MissingAdapterCase& c : kMissingAdapterCases) {
    EXPECT_EQ(missingAdapterMessage(c.preset), c.english) << rawValue(c.preset);
  }
}

TEST(ACPAgentPresetTest, MissingAdapterMessageFollowsKestrelUILanguage) {
  LocalizedFixture chinese("zh-Hans");
  for (const MissingAdapterCase& c : kMissingAdapterCases) {
    EXPECT_EQ(missingAdapterMessage(c.preset), c.simplifiedChinese) << rawValue(c.preset);
  }
}

}  // namespace
}  // namespace tessel::coding_agents
