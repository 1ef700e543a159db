/*
 * Covers the coding agents card from its parts to the whole: the status line of one profile, the
 * picker for the default agent, and the card state that joins both with the switches. Preferences
 * are built from configuration keys and text values, so the parsing of the flag and the profile
 * list takes part in the results. Statuses are a separate input, which lets a test pair any
 * preparation state with any switch position.
 */
#include "views/presenters/coding_agent_presentation.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/service/environment_keys.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

using coding_agents::TesselCodingAgentPreferences;
using coding_agents::TesselCodingAgentStatus;
using Statuses = std::vector<TesselCodingAgentStatus>;

// Just the profile and its state vary; the authentication value is the same throughout these
// tests.
TesselCodingAgentStatus status(std::string profile, std::string state) {
  TesselCodingAgentStatus result;
  result.profile = std::move(profile);
  result.state = std::move(state);
  result.authentication = "not_checked";
  return result;
}

// Preferences as the Core's configuration would hold them.
TesselCodingAgentPreferences preferences(bool enabled, const std::string& profilesJSON,
                                         const std::string& defaultProfile) {
  // The values are all text, including the flag, which is written as a word, and the profiles,
  // which form a JSON array.
  std::map<std::string, std::string> values = {
      {std::string(config::kKestrelACPEnabledKey), enabled ? "true" : "false"},
      {std::string(config::kKestrelACPProfilesJSONKey), profilesJSON},
      {std::string(config::kKestrelACPDefaultProfileKey), defaultProfile},
  };
  return TesselCodingAgentPreferences(values, "/opt/helper", std::nullopt);
}

// The default profile is not checked against the two flags, so a case can name one that is
// switched off.
TesselCodingAgentPreferences builtIns(bool codex, bool claude, const std::string& defaultProfile) {
  // The parentheses around each conditional are needed because `+` binds more tightly than `?:`.
  std::string profiles = std::string(R"([{"id":"codex","enabled":)") + (codex ? "true" : "false") +
                         R"(},{"id":"claude","enabled":)" + (claude ? "true" : "false") + "}]";
  // The master switch is on as soon as one agent is: `(false, true)` turns it on and `(false,
  // false)` leaves it off.
  return preferences(codex || claude, profiles, defaultProfile);
}

struct StatusLineCase {
  const char* name;
  Statuses statuses;
  std::string_view expected;
};

// Each case asks for `codex`. The "installed" case lists another profile first, so taking the
// first entry without comparing profiles would fail. State words match exactly: `Installed` with a
// capital gives the same line as a missing status.
TEST(CodingAgentStatusLineTest, TheFirstStatusOfTheProfileGivesTheLine) {
  const StatusLineCase cases[] = {
      {"disabled", {status("codex", "disabled")}, "Disabled"},
      {"missing runtime",
       {status("codex", "missing_runtime")},
       "Node.js and npm are required when installing the adapter."},
      {"missing adapter",
       {status("codex", "missing_adapter")},
       "Latest stable adapter will be installed when used."},
      {"candidate pending",
       {status("codex", "candidate_pending")},
       "Candidate installed \u2014 ACP verification pending."},
      {"installed",
       {status("claude", "disabled"), status("codex", "installed")},
       "Adapter detected \u2014 authentication is checked when used."},
      {"check failed",
       {status("codex", "check_failed")},
       "Preparation status could not be checked."},
      {"unknown word", {status("codex", "Installed")}, "Preparation status could not be checked."},
      {"no status for the profile",
       {status("claude", "installed")},
       "Preparation status could not be checked."},
      {"no statuses", {}, "Preparation status could not be checked."},
      {"first of two wins",
       {status("codex", "missing_adapter"), status("codex", "installed")},
       "Latest stable adapter will be installed when used."},
  };
  for (const StatusLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codingAgentStatusLine(c.statuses, "codex"), c.expected);
  }
}

// `selectedIndex` counts within the offered choices, not within the saved profiles, and is empty
// when the default is not among them.
struct PickerCase {
  const char* name;
  std::optional<TesselCodingAgentPreferences> preferences;
  bool isChangingService;
  DefaultAgentPicker expected;
  std::optional<std::size_t> selectedIndex;
};

TEST(DefaultAgentPickerTest, ChoicesSelectionAndEnabled) {
  // The private profile comes first in the JSON but is expected last in the picker. `claude` is
  // off and drops out, which leaves Codex at 0 and `mine` at 1.
  const std::string withPrivate =
      R"([{"id":"mine","kind":"custom","enabled":true},{"id":"codex","enabled":true},)"
      R"({"id":"claude","enabled":false}])";
  // An expected picker is its selection, its choices and whether it is enabled. It takes at least
  // one choice and no running service change to enable it: "both off, not busy" lacks the first,
  // "busy" the second. Without preferences the selection is `codex`, though nothing is offered.
  const PickerCase cases[] = {
      {"no preferences", std::nullopt, false, {"codex", {}, false}, std::nullopt},
      {"Codex off, Claude on",
       builtIns(false, true, "claude"),
       false,
       {"claude", {{kClaude, "claude"}}, true},
       0},
      {"both on",
       builtIns(true, true, "codex"),
       false,
       {"codex", {{kCodex, "codex"}, {kClaude, "claude"}}, true},
       0},
      {"both off, not busy",
       builtIns(false, false, "codex"),
       false,
       {"codex", {}, false},
       std::nullopt},
      {"a private default",
       preferences(true, withPrivate, "mine"),
       false,
       {"mine", {{kCodex, "codex"}, {kCurrentPrivateProfile, "mine"}}, true},
       1},
      {"busy",
       builtIns(true, true, "claude"),
       true,
       {"claude", {{kCodex, "codex"}, {kClaude, "claude"}}, false},
       1},
      // A default left on a profile that was switched off is offered nowhere.
      {"default not offered",
       builtIns(false, true, "codex"),
       false,
       {"codex", {{kClaude, "claude"}}, true},
       std::nullopt},
  };
  for (const PickerCase& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultAgentPicker picker = defaultAgentPicker(c.preferences, c.isChangingService);
    EXPECT_EQ(picker, c.expected);
    // The index is computed by the picker from its own fields, so it is checked apart from the
    // comparison above.
    EXPECT_EQ(picker.selectedIndex(), c.selectedIndex);
  }
}

TEST(CodingAgentCardStateTest, SwitchesFollowTheSavedValuesAndTheBusyFlagDisablesAll) {
  Statuses statuses = {status("codex", "installed"), status("claude", "missing_runtime")};

  // Codex is off and still shows that its adapter was detected: a status line comes from the
  // statuses and does not depend on the switch.
  CodingAgentCardState idle =
      codingAgentCardState(builtIns(false, true, "claude"), statuses, false);
  EXPECT_TRUE(idle.contentEnabled);
  EXPECT_EQ(idle.switches,
            (std::vector<CodingAgentSwitch>{{kCodex, "codex", false, kAdapterInstalled},
                                            {kClaude, "claude", true, kAdapterMissingRuntime}}));
  EXPECT_TRUE(idle.picker.enabled);

  // A running service change disables the content and the picker, but the switches keep showing
  // the saved values.
  CodingAgentCardState busy = codingAgentCardState(builtIns(true, true, "codex"), statuses, true);
  EXPECT_FALSE(busy.contentEnabled);
  EXPECT_FALSE(busy.picker.enabled);
  EXPECT_TRUE(busy.switches[0].isOn);
  EXPECT_TRUE(busy.switches[1].isOn);

  // Missing preferences are not the same as busy: the content stays enabled, and both rows are
  // present, switched off, with the line for an unknown status.
  CodingAgentCardState none = codingAgentCardState(std::nullopt, {}, false);
  EXPECT_TRUE(none.contentEnabled);
  // Stops the test here if a row is missing, before the rows are indexed.
  ASSERT_EQ(none.switches.size(), 2u);
  EXPECT_FALSE(none.switches[0].isOn);
  EXPECT_FALSE(none.switches[1].isOn);
  EXPECT_EQ(none.switches[0].statusLine, kAdapterStatusUnknown);
}

// The master switch off turns both rows off whatever the profiles say.
TEST(CodingAgentCardStateTest, MasterSwitchOffShowsBothOff) {
  // Uses `preferences` directly, because `builtIns` would turn the master switch on as soon as one
  // agent is enabled.
  TesselCodingAgentPreferences off = preferences(
      false, R"([{"id":"codex","enabled":true},{"id":"claude","enabled":true}])", "codex");
  CodingAgentCardState card = codingAgentCardState(off, {}, false);
  EXPECT_FALSE(card.switches[0].isOn);
  EXPECT_FALSE(card.switches[1].isOn);
  // Nothing is busy here; the picker is disabled because the master switch leaves no agent on.
  EXPECT_FALSE(card.picker.enabled);
}

}  // namespace
}  // namespace tessel::views
