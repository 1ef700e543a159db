/*
 * Exercises the agent card's layout choices and the connection instruction it shows and copies.
 * The layout tests are plain calls with widths at a threshold and one unit below it. The
 * instruction tests first create a fixture bundle, then a runtime context on it, and only then ask
 * for the text, because the text is looked up in that bundle. The last test takes one credentials
 * state from empty to configured to revealed, so its steps depend on their order.
 */
#include "views/presenters/agent_presentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/testing/temporary_folder.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

using config::TesselLanguage;
using config::TesselLocalization;
using config::testing::FixtureBundle;
using config::testing::FixtureBundleOptions;
using config::testing::FixtureIdentity;
using config::testing::TestRuntimeContext;

// Eighteen bullets. The mask does not follow the key's length: the one-character key `k` is
// expected to appear as this whole string.
const std::string kBullets =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
    "\u2022"
    "\u2022\u2022";

// The instruction in English, spelled out here so that a change of the message shows.
std::string englishInstruction(const std::string& endpoint, const std::string& key) {
  // English names the endpoint first and the key second, the order in which the arguments are
  // passed; a translation may swap them.
  return "Add a remote MCP server named Tessel with server URL " + endpoint +
         " and authenticate with `Authorization: Bearer " + key +
         "`. Save the connection in a scope dedicated to remote tasks on the computer running "
         "Tessel. Leave this connection disabled for everyday work in your local workspace.";
}

// An empty `labelWidth` means that the labels get no column of fixed width.
struct LayoutCase {
  int measuredWidth;
  int contentWidth;
  std::optional<int> labelWidth;
};

// The content width is the measured width less 48, held at 820: 680 gives 632, the first width
// with a label column, and 679 gives 631 without one. 868 reaches the cap exactly, and 4000 stays
// there.
TEST(AgentCardLayoutTest, LabelColumnFromAContentWidthOf632AndTheContentCappedAt820) {
  const LayoutCase cases[] = {
      {679, 631, std::nullopt}, {680, 632, 116},  {400, 352, std::nullopt},
      {868, 820, 116},          {4000, 820, 116},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.measuredWidth);
    AgentCardLayout layout = agentCardLayout(c.measuredWidth);
    EXPECT_EQ(layout.contentWidth, c.contentWidth);
    EXPECT_EQ(layout.credentialLabelWidth, c.labelWidth);
  }
}

// The heading row needs heading + 12 + gap of 12 + 12 + buttons; the steps row step + 12 + step.
TEST(AgentCardLayoutTest, ChoosersFallBackToAColumnOneWidthUnitShort) {
  // 200 + 12 + 12 + 12 + 150 = 386, so an exact fit still counts as a row.
  EXPECT_EQ(agentInstructionHeaderArrangement(200, 150, 386), Arrangement::row);
  EXPECT_EQ(agentInstructionHeaderArrangement(200, 150, 385), Arrangement::column);
  // 250 + 12 + 300 = 562.
  EXPECT_EQ(agentNextStepsArrangement(250, 300, 562), Arrangement::row);
  EXPECT_EQ(agentNextStepsArrangement(250, 300, 561), Arrangement::column);
}

// GoogleTest creates a new fixture object for each test, so a bundle with extra entries does not
// reach the other tests.
class AgentInstructionTest : public ::testing::Test {
 protected:
  FixtureBundle bundle(const FixtureBundleOptions& options = {}) {
    return FixtureBundle::create(folder_.path(), FixtureIdentity::production, options);
  }

  // As a member, the folder outlives the bundle and context that a test body creates as locals.
  tessel::testing::TemporaryFolder folder_;
};

TEST_F(AgentInstructionTest, ATranslationMayPutTheKeyBeforeTheEndpoint) {
  // `%1$@` stands for the endpoint and `%2$@` for the key. This Japanese text uses the second
  // first, so filling placeholders in order of appearance would swap the values.
  FixtureBundle fixture = bundle(
      {.extraEntries = {{"ja", {{std::string(kAgentInstruction), "鍵 `%2$@` で %1$@ に接続。"}}}}});
  // Must exist before the instruction is requested: `agentInstruction` is given no bundle, yet the
  // expected text is this fixture's entry.
  TestRuntimeContext context({.bundle = fixture.mainBundle()});

  EXPECT_EQ(agentInstruction({TesselLanguage::japanese}, "https://e.example/mcp", "K1"),
            "鍵 `K1` で https://e.example/mcp に接続。");
}

TEST_F(AgentInstructionTest, EndpointAndKeyAreInsertedVerbatim) {
  FixtureBundle fixture = bundle();
  TestRuntimeContext context({.bundle = fixture.mainBundle()});
  // Both values contain text that looks like a placeholder. Substituting in two passes, or
  // scanning inserted text again, would expand the `%1$@` or `%2$@` inside them.
  const std::string endpoint = "https://h.example/%1$@/%@?q=100%";
  const std::string key = "%%k%2$@%@%";

  EXPECT_EQ(agentInstruction({TesselLanguage::english}, endpoint, key),
            englishInstruction(endpoint, key));
}

TEST_F(AgentInstructionTest, EveryLanguageKeepsBothBackticksAroundTheHeader) {
  FixtureBundle fixture = bundle();
  TestRuntimeContext context({.bundle = fixture.mainBundle()});
  for (TesselLanguage language : config::allTesselLanguages()) {
    SCOPED_TRACE(config::rawValue(language));
    std::string text = agentInstruction({language}, "https://e.example/mcp", "secret-key");
    // Exactly one pair, so a translation that drops a backtick or quotes something else with one
    // fails.
    EXPECT_EQ(std::count(text.begin(), text.end(), '`'), 2);
    EXPECT_NE(text.find("`Authorization: Bearer secret-key`"), std::string::npos);
    EXPECT_NE(text.find("https://e.example/mcp"), std::string::npos);
    // Endpoint and key are the same in both texts, so equality would mean that the language shows
    // the English wording.
    if (language != TesselLanguage::english) {
      EXPECT_NE(text, englishInstruction("https://e.example/mcp", "secret-key"));
    }
  }
}

TEST_F(AgentInstructionTest, TheCardShowsBulletsUntilRevealedAndCopiesTheRealKey) {
  FixtureBundle fixture = bundle();
  TestRuntimeContext context({.bundle = fixture.mainBundle()});
  const TesselLocalization english{TesselLanguage::english};
  app::ConnectionCredentialsState state;
  const std::string endpoint = "https://e.example/mcp";
  // Without a host configuration there is neither a card state nor anything to copy.
  EXPECT_EQ(agentConnectionState(state, english), std::nullopt);
  EXPECT_EQ(agentInstructionForCopy(english, endpoint, state), std::nullopt);

  // Setting a configuration leaves the key hidden. The card state still carries the real key in
  // `configuration`; just the shown instruction is masked.
  state.setHostConfiguration(config::HostConfiguration{endpoint, "k"});
  std::optional<AgentConnectionState> hidden = agentConnectionState(state, english);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->configuration, (config::HostConfiguration{endpoint, "k"}));
  EXPECT_EQ(hidden->shownInstruction, englishInstruction(endpoint, kBullets));
  EXPECT_EQ(hidden->visibility, (VisibilityButton{kShow, "eye", kShowBearerToken}));
  // Copying ignores the visibility: the text has the real key while the card shows bullets.
  EXPECT_EQ(agentInstructionForCopy(english, endpoint, state), englishInstruction(endpoint, "k"));

  state.toggleAccessKeyVisibility();
  // The card state is computed anew after the toggle, and its button now offers the opposite
  // action.
  std::optional<AgentConnectionState> revealed = agentConnectionState(state, english);
  ASSERT_TRUE(revealed);
  EXPECT_EQ(revealed->shownInstruction, englishInstruction(endpoint, "k"));
  EXPECT_EQ(revealed->visibility, (VisibilityButton{kHide, "eye.slash", kHideBearerToken}));
}

}  // namespace
}  // namespace tessel::views
