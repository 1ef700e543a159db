/*
 * Checks how coding-agent preferences are read from a map of stored values, changed, and written
 * back. The construction table turns a result or a refusal into one text and compares that; the
 * transition table starts from a stored state, applies one change, and reads the written values
 * back. Separate tests then pin the exact JSON that is written, the filling in of the helper
 * command, and the accessors for a single profile.
 */
#include "coding-agents/coding_agent_preferences.h"

#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "config/app_paths.h"
#include "config/service/environment_keys.h"

namespace tessel::coding_agents {
namespace {

using base::Json;
using Values = std::map<std::string, std::string>;
using Preferences = TesselCodingAgentPreferences;

const std::string kHelper = config::AppPaths{"/Users/bo", "/Applications/Tessel Test.app",
                                             config::DesktopProductIdentity::test()}
                                .codingAgentHelperExecutable()
                                .string();

const std::string kEnabledKey(config::kKestrelACPEnabledKey);
const std::string kProfilesKey(config::kKestrelACPProfilesJSONKey);
const std::string kDefaultKey(config::kKestrelACPDefaultProfileKey);

// Shape of a built-in profile that the preferences supply themselves: the helper is the command
// and the id is its second argument, so Codex runs as "run codex".
Json managed(const std::string& id, bool enabled) {
  return {{"args", Json::array({"run", id})}, {"command", kHelper}, {"enabled", enabled},
          {"id", id}, {"kind", id}};
}

Json bothManaged(bool enabled) {
  return Json::array({managed("codex", enabled), managed("claude", enabled)});
}

// A stored profile of kind `id` with its own command.
Json stored(const std::string& id, bool enabled, const std::string& command = "/opt/adapter") {
  return {{"args", Json::array()}, {"command", command}, {"enabled", enabled}, {"id", id},
          {"kind", id}};
}

// Takes a vector, so a single profile is still written as an array of one; the NotAnArray case
// shows that a bare object is refused.
std::string list(const std::vector<Json>& profiles) { return base::writeJson(Json(profiles)); }

// What construction gives: the preferences' switch, profiles and default, or the error thrown.
struct Built {
  bool enabled = false;
  Json profiles;
  std::string defaultProfile;
};
// jsonError means that the stored text could not be parsed; invalidConfiguration means that the
// values were readable but refused. The list "[{" gives the first, ["codex"] the second.
enum class Thrown { invalidConfiguration, jsonError };
using Outcome = std::variant<Built, Thrown>;

Outcome build(const Values& values, const std::optional<std::string>& legacy) {
  try {
    Preferences preferences(values, kHelper, legacy);
    return Built{preferences.enabled(), Json(preferences.profiles()),
                 preferences.defaultProfile()};
  } catch (const Preferences::Failure& failure) {
    // EXPECT rather than ASSERT: an ASSERT macro returns without a value, which a function
    // returning Outcome cannot do.
    EXPECT_EQ(failure.error, Preferences::Error::invalidConfiguration);
    return Thrown::invalidConfiguration;
  } catch (const base::JsonError&) {
    return Thrown::jsonError;
  }
}

// Reduces an outcome to one line, so a failed comparison is readable on both sides and Built needs
// no equality operator. A switched-on result with Codex as default reads "on [...] default codex".
std::string describe(const Outcome& outcome) {
  if (const auto* thrown = std::get_if<Thrown>(&outcome)) {
    return *thrown == Thrown::jsonError ? "JsonError" : "invalidConfiguration";
  }
  const Built& built = std::get<Built>(outcome);
  return std::string(built.enabled ? "on " : "off ") + built.profiles.dump() + " default " +
         built.defaultProfile;
}

struct ConstructionCase {
  // Becomes the suffix of the test name, so it has to be unique within the table and made of
  // letters, digits or underscores.
  std::string name;
  Values values;
  std::optional<std::string> legacy;
  Outcome expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConstructionCase; without it a failing case is printed as raw bytes.
void PrintTo(const ConstructionCase& c, std::ostream* out) { *out << c.name; }

class PreferencesConstructionTest : public ::testing::TestWithParam<ConstructionCase> {};

TEST_P(PreferencesConstructionTest, GivesSwitchProfilesAndDefaultOrRefuses) {
  const ConstructionCase& c = GetParam();
  EXPECT_EQ(describe(build(c.values, c.legacy)), describe(c.expected));
}

// Carries extra members, one of them nested and holding a null, so the cases that expect it back
// also show that such members survive.
const Json kCustom = Json::parse(
    R"({"id":"mine","kind":"custom","command":"/opt/mine","args":["--acp"],"enabled":true,)"
    R"("future":{"nested":[1,null,"x"]},"display_name":"Mine"})");

// With none of the coding-agent keys present, the switch and both built-in profiles are on. Once
// such a key exists, a missing switch counts as off and the built-in profiles added to the list
// are stored as disabled, even under "YES". The switch value is compared without regard to case
// but is not trimmed, so "On" is on and " true" is off. Without a stored default the first enabled
// profile is taken, or Codex if none is: Claude on followed by Codex off gives "claude".
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesConstructionTest,
    ::testing::Values(
        ConstructionCase{"NoFile", {}, std::nullopt,
                         Built{true, bothManaged(true), "codex"}},
        // Without coding-agent keys neither the legacy list nor other keys matter.
        ConstructionCase{"NoCodingAgentKeys", {{"KESTREL_PORT", "42372"}}, list({kCustom}),
                         Built{true, bothManaged(true), "codex"}},
        ConstructionCase{"SwitchYesInCapitals", {{kEnabledKey, "YES"}}, std::nullopt,
                         Built{true, bothManaged(false), "codex"}},
        ConstructionCase{"SwitchOn", {{kEnabledKey, "On"}}, std::nullopt,
                         Built{true, bothManaged(false), "codex"}},
        ConstructionCase{"SwitchOne", {{kEnabledKey, "1"}}, std::nullopt,
                         Built{true, bothManaged(false), "codex"}},
        ConstructionCase{"SwitchTrueAfterSpace", {{kEnabledKey, " true"}}, std::nullopt,
                         Built{false, bothManaged(false), "codex"}},
        ConstructionCase{"SwitchFalseNoLegacy", {{kEnabledKey, "false"}}, std::nullopt,
                         Built{false, bothManaged(false), "codex"}},
        ConstructionCase{"LegacyCodexWithEmptyCommand", {{kEnabledKey, "false"}},
                         list({stored("codex", true, "")}),
                         Built{false, {stored("codex", true, ""), managed("claude", false)},
                               "codex"}},
        // Another coding-agent key without KESTREL_ACP_ENABLED: the switch is off, the legacy
        // list is read, and the default is its first enabled profile.
        ConstructionCase{"LegacyUnderOtherKey", {{"KESTREL_ACP_AGENT", "custom"}}, list({kCustom}),
                         Built{false,
                               {kCustom, managed("codex", false), managed("claude", false)},
                               "mine"}},
        ConstructionCase{"EmptyListIsNoList", {{kProfilesKey, ""}}, list({kCustom}),
                         Built{false, bothManaged(false), "codex"}},
        ConstructionCase{"BlankListIsNotJson", {{kProfilesKey, " "}}, std::nullopt,
                         Thrown::jsonError},
        ConstructionCase{"BrokenJson", {{kProfilesKey, "[{"}}, std::nullopt, Thrown::jsonError},
        ConstructionCase{"CustomKeptManagedAppended",
                         {{kEnabledKey, "true"}, {kProfilesKey, list({kCustom})}}, std::nullopt,
                         Built{true,
                               {kCustom, managed("codex", false), managed("claude", false)},
                               "mine"}},
        ConstructionCase{"StoredOrderKept",
                         {{kEnabledKey, "true"},
                          {kProfilesKey, list({stored("claude", true), stored("codex", false)})}},
                         std::nullopt,
                         Built{true, {stored("claude", true), stored("codex", false)}, "claude"}},
        ConstructionCase{"EnabledAsText", {{kProfilesKey, R"([{"id":"codex","enabled":"true"}])"}},
                         std::nullopt, Thrown::invalidConfiguration},
        ConstructionCase{"EnabledMissing", {{kProfilesKey, R"([{"id":"codex"}])"}}, std::nullopt,
                         Thrown::invalidConfiguration},
        ConstructionCase{"IdNotText", {{kProfilesKey, R"([{"id":7,"enabled":true}])"}},
                         std::nullopt, Thrown::invalidConfiguration},
        ConstructionCase{"TwoCodexObjects",
                         {{kProfilesKey, list({stored("codex", true), stored("codex", false)})}},
                         std::nullopt, Thrown::invalidConfiguration},
        ConstructionCase{"NotAnArray", {{kProfilesKey, R"({"id":"codex","enabled":true})"}},
                         std::nullopt, Thrown::invalidConfiguration},
        ConstructionCase{"ElementNotAnObject", {{kProfilesKey, R"(["codex"])"}}, std::nullopt,
                         Thrown::invalidConfiguration},
        ConstructionCase{"DefaultNamesGrok", {{kDefaultKey, "grok"}}, std::nullopt,
                         Thrown::invalidConfiguration},
        // The stored default is taken verbatim: an empty one names no profile.
        ConstructionCase{"DefaultEmpty", {{kDefaultKey, ""}}, std::nullopt,
                         Thrown::invalidConfiguration},
        ConstructionCase{"DefaultStoredDisabled", {{kEnabledKey, "no"}, {kDefaultKey, "claude"}},
                         std::nullopt,
                         Built{false, bothManaged(false),
                               "claude"}}),
    [](const auto& info) { return info.param.name; });

TEST(PreferencesEnvironmentTest, NoFileGivesTheTwoManagedProfilesInStoredLayout) {
  Preferences preferences({}, "/Applications/Tessel.app/Contents/Helpers/TesselCodingAgent",
                          std::nullopt);

  EXPECT_TRUE(preferences.codexEnabled());
  EXPECT_TRUE(preferences.claudeEnabled());
  // The writer puts a backslash before a slash inside a string, so the path is spelled here in its
  // escaped form; the raw literal keeps those backslashes as they are.
  const std::string command =
      R"("command":"\/Applications\/Tessel.app\/Contents\/Helpers\/TesselCodingAgent",)";
  // Compares the whole map, so an extra or missing key fails too. Within a profile the members
  // come out in alphabetical order, from "args" to "kind", without spaces.
  EXPECT_EQ(preferences.environmentValues(),
            (Values{{kEnabledKey, "true"},
                    {kProfilesKey, R"([{"args":["run","codex"],)" + command +
                                       R"("enabled":true,"id":"codex","kind":"codex"},)"
                                       R"({"args":["run","claude"],)" +
                                       command +
                                       R"("enabled":true,"id":"claude","kind":"claude"}])"},
                    {kDefaultKey, "codex"}}));
}

TEST(PreferencesEnvironmentTest, UnknownMembersAndLineSeparatorsComeOutSortedAndEscaped) {
  // E2 80 A8 is the UTF-8 form of U+2028, the line separator. The "z" after it is no hex digit and
  // therefore ends the escape.
  std::string custom = "[{\"zeta\":\"a\xE2\x80\xA8z\",\"id\":\"mine\",\"enabled\":false,"
                       "\"extra\":{\"b\":1,\"a\":[true]}}]";
  // The profile "mine" is disabled and is still accepted as the default: a stored default has to
  // name a listed profile, not an enabled one.
  Preferences preferences({{kProfilesKey, custom}, {kDefaultKey, "mine"}}, kHelper, std::nullopt);

  std::string written = preferences.environmentValues().at(kProfilesKey);

  // Matches just the start, because the added built-in profiles follow after the comma. Sorting
  // reaches nested objects: "b" before "a" inside "extra" comes out as "a" before "b".
  EXPECT_TRUE(written.starts_with(
      R"([{"enabled":false,"extra":{"a":[true],"b":1},"id":"mine","zeta":"a\u2028z"},)"))
      << written;
  EXPECT_EQ(written.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(preferences.environmentValues().at(kDefaultKey), "mine");
  // The input has no switch key, which reads as off, and the written values say so explicitly.
  EXPECT_EQ(preferences.environmentValues().at(kEnabledKey), "false");
}

TEST(PreferencesEnvironmentTest, HelperPathThatIsNotUtf8MakesTheValuesThrow) {
  // The byte FF cannot occur in UTF-8. Construction still accepts the path; the failure comes when
  // the profiles are written as JSON.
  Preferences preferences({}, "/Applications/T\xFF.app/Contents/Helpers/TesselCodingAgent",
                          std::nullopt);

  EXPECT_THROW(preferences.environmentValues(), base::JsonError);
}

// A change to apply, and what it should leave: the switch, each built-in profile's stored
// "enabled" and the default; none when it must throw invalidConfiguration.
struct After {
  bool enabled = false;
  // The profile's own member, which can be true while the master switch is off.
  bool codexStored = false;
  bool claudeStored = false;
  std::string defaultProfile;
};

struct TransitionCase {
  std::string name;
  Values values;
  std::function<void(Preferences&)> change;
  std::optional<After> expected;
};

// Captures by copy because the returned function outlives this call; references to the parameters
// would dangle.
std::function<void(Preferences&)> enable(bool on, std::string id) {
  return [=](Preferences& p) { p.setEnabled(on, id); };
}
// Going by the cases below, a default is accepted for a built-in profile that is enabled while the
// switch is on. Claude is refused with the switch off, and so is "mine", although it is enabled.
std::function<void(Preferences&)> makeDefault(std::string id) {
  return [=](Preferences& p) { p.setDefault(id); };
}

// Puts the other profiles ahead of Codex and Claude and writes all three keys, so the fallbacks
// for a missing switch or default do not come into play.
Values storedState(bool switchOn, bool codex, bool claude, const std::string& defaultProfile,
                   std::vector<Json> others = {}) {
  Json profiles(others);
  profiles.push_back(managed("codex", codex));
  profiles.push_back(managed("claude", claude));
  return {{kEnabledKey, switchOn ? "true" : "false"},
          {kProfilesKey, base::writeJson(profiles)},
          {kDefaultKey, defaultProfile}};
}

bool storedEnabled(const Preferences& preferences, const std::string& id) {
  for (const Json& profile : preferences.profiles()) {
    if (profile.at("id") == id) return profile.at("enabled").get<bool>();
  }
  // Recorded as a failure, so the false returned next is not mistaken for a disabled profile.
  ADD_FAILURE() << "no profile " << id;
  return false;
}

void PrintTo(const TransitionCase& c, std::ostream* out) { *out << c.name; }

class PreferencesTransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(PreferencesTransitionTest, ChangesStateOrRefusesLeavingItUnchanged) {
  const TransitionCase& c = GetParam();
  Preferences preferences(c.values, kHelper, std::nullopt);
  const Preferences before = preferences;

  if (!c.expected) {
    EXPECT_THROW(c.change(preferences), Preferences::Failure);
    // A change therefore has to check its arguments before it alters anything, or undo what it
    // did.
    EXPECT_EQ(preferences, before);
    return;
  }
  c.change(preferences);
  EXPECT_EQ(preferences.enabled(), c.expected->enabled);
  EXPECT_EQ(storedEnabled(preferences, "codex"), c.expected->codexStored);
  EXPECT_EQ(storedEnabled(preferences, "claude"), c.expected->claudeStored);
  EXPECT_EQ(preferences.defaultProfile(), c.expected->defaultProfile);
  // What is written reads back as the same preferences.
  EXPECT_EQ(Preferences(preferences.environmentValues(), kHelper, std::nullopt), preferences);
}

const Json kMineOn = stored("mine", true);

// Enabling a built-in profile while the switch is off starts afresh: in the first case Claude's
// stored flag is cleared, Codex and the switch go on, and the default moves from Claude, now
// disabled, to Codex. Disabling the default moves it to the built-in profile still on; when none
// is left the switch goes off and the default stays, as in DisableLastKeepsDefault. An enabled
// custom default such as "mine" is kept. Ids other than the two built-in ones are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesTransitionTest,
    ::testing::Values(
        // Claude stored on counts as off while the switch is off.
        TransitionCase{"EnableCodexWithSwitchOff", storedState(false, false, true, "claude"),
                       enable(true, "codex"), After{true, true, false, "codex"}},
        TransitionCase{"DisableCodexWhileClaudeOn", storedState(true, true, true, "codex"),
                       enable(false, "codex"), After{true, false, true, "claude"}},
        TransitionCase{"DisableLastKeepsDefault", storedState(true, false, true, "claude"),
                       enable(false, "claude"), After{false, false, false, "claude"}},
        TransitionCase{"EnableClaudeKeepsEnabledDefault", storedState(true, true, false, "codex"),
                       enable(true, "claude"), After{true, true, true, "codex"}},
        TransitionCase{"EnableAgainChangesNothing", storedState(true, true, false, "codex"),
                       enable(true, "codex"), After{true, true, false, "codex"}},
        // Only the built-in profiles switch the master switch on.
        TransitionCase{"CustomDoesNotKeepSwitchOn",
                       storedState(true, true, false, "mine", {kMineOn}), enable(false, "codex"),
                       After{false, false, false, "mine"}},
        TransitionCase{"EnabledCustomDefaultStays",
                       storedState(false, false, false, "mine", {kMineOn}),
                       enable(true, "claude"), After{true, false, true, "mine"}},
        TransitionCase{"EnableGrok", storedState(true, true, true, "codex"), enable(true, "grok"),
                       std::nullopt},
        TransitionCase{"DisableCustom", storedState(true, true, true, "codex"),
                       enable(false, "custom"), std::nullopt},
        TransitionCase{"DefaultClaude", storedState(true, true, true, "codex"),
                       makeDefault("claude"), After{true, true, true, "claude"}},
        TransitionCase{"DefaultClaudeWhileOff", storedState(true, true, false, "codex"),
                       makeDefault("claude"), std::nullopt},
        TransitionCase{"DefaultWhileSwitchOff", storedState(false, true, true, "codex"),
                       makeDefault("claude"), std::nullopt},
        TransitionCase{"DefaultGrok", storedState(true, true, true, "codex"),
                       makeDefault("grok"), std::nullopt},
        TransitionCase{"DefaultEnabledCustom", storedState(true, true, true, "codex", {kMineOn}),
                       makeDefault("mine"), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PreferencesSetEnabledTest, EnablingGivesTheHelperCommandOnlyWhereNoneIsStored) {
  // Has neither a command nor arguments; "note" shows that filling these in leaves other members
  // alone.
  Json noCommand = {{"id", "claude"}, {"enabled", false}, {"kind", "claude"}, {"note", "kept"}};
  Values values = {{kEnabledKey, "true"},
                   {kProfilesKey, list({stored("codex", false, ""), noCommand})},
                   {kDefaultKey, "codex"}};

  Preferences enabled(values, kHelper, std::nullopt);
  enabled.setEnabled(true, "codex");
  enabled.setEnabled(true, "claude");
  Preferences disabled(values, kHelper, std::nullopt);
  disabled.setEnabled(false, "codex");
  Preferences ownCommand({{kProfilesKey, list({stored("codex", false, "/opt/codex-acp")})}},
                         kHelper, std::nullopt);
  ownCommand.setEnabled(true, "codex");

  EXPECT_EQ(enabled.profiles()[0].at("command"), kHelper);
  EXPECT_EQ(enabled.profiles()[0].at("args"), Json::array({"run", "codex"}));
  EXPECT_EQ(enabled.profiles()[1],
            (Json{{"id", "claude"}, {"enabled", true}, {"kind", "claude"}, {"note", "kept"},
                  {"command", kHelper}, {"args", Json::array({"run", "claude"})}}));
  EXPECT_EQ(disabled.profiles()[0].at("command"), "");
  // Claude's profile still has no command, so the helper is filled in by enabling a profile, not
  // by reading it or by changing the other one.
  EXPECT_FALSE(disabled.profiles()[1].contains("command"));
  EXPECT_EQ(ownCommand.profiles()[0].at("command"), "/opt/codex-acp");
  // The stored arguments stay with the stored command, so a separate adapter is not handed the
  // helper's "run codex".
  EXPECT_EQ(ownCommand.profiles()[0].at("args"), Json::array());
}

// The helper's view of one profile: its command, arguments, whether it is external and the
// variables it maps.
struct ProfileFacts {
  std::string command;
  std::vector<std::string> arguments;
  bool external = false;
  std::vector<std::string> mappedKeys;
  bool operator==(const ProfileFacts&) const = default;
};

// Fills in the id and the enabled flag, which the constructor demands, so a case lists just the
// members it is about. The result takes the place of the built-in Codex profile.
ProfileFacts factsOf(const Json& profile) {
  Json withId = profile;
  withId["id"] = "codex";
  withId["enabled"] = true;
  Preferences preferences({{kProfilesKey, list({withId})}, {kEnabledKey, "true"}}, kHelper,
                          std::nullopt);
  return {preferences.command("codex"), preferences.arguments("codex"),
          preferences.usesExternalCommand("codex", kHelper),
          preferences.mappedEnvironmentKeys("codex")};
}

TEST(PreferencesProfileAccessorsTest, ReadTheProfileAsTheHelperDoes) {
  using Strings = std::vector<std::string>;
  // The helper called with "run codex" is not external for the Codex profile; the same helper with
  // "run claude" is, since the arguments count as well as the command.
  EXPECT_EQ(factsOf({{"command", kHelper}, {"args", {"run", "codex"}}}),
            (ProfileFacts{kHelper, {"run", "codex"}, false, {}}));
  EXPECT_EQ(factsOf({{"command", kHelper}, {"args", {"run", "claude"}}}),
            (ProfileFacts{kHelper, {"run", "claude"}, true, {}}));
  // One argument that is not text voids the whole list instead of being dropped, and without its
  // arguments the helper counts as external.
  EXPECT_EQ(factsOf({{"command", kHelper}, {"args", {"run", 1}}}),
            (ProfileFacts{kHelper, {}, true, {}}));
  EXPECT_EQ(factsOf({{"command", "/opt/codex-acp"}, {"args", {"run", "codex"}}}),
            (ProfileFacts{"/opt/codex-acp", {"run", "codex"}, true, {}}));
  // A command that is not text reads as none, and a profile without a command is not external.
  EXPECT_EQ(factsOf({{"command", 7}, {"args", Json::array()}}), (ProfileFacts{"", {}, false, {}}));
  // The names come out sorted, and the mapped values "x" and "y" do not appear.
  EXPECT_EQ(factsOf({{"command", "/a"}, {"env_from_env", {{"B_KEY", "x"}, {"A_KEY", "y"}}}}).mappedKeys,
            (Strings{"A_KEY", "B_KEY"}));
  // One value that is not text voids the whole mapping, A_KEY included.
  EXPECT_EQ(factsOf({{"command", "/a"}, {"env_from_env", {{"A_KEY", "x"}, {"B_KEY", 2}}}}).mappedKeys,
            Strings{});
  EXPECT_EQ(factsOf({{"command", "/a"}, {"env_from_env", Json::array({"A_KEY"})}}).mappedKeys,
            Strings{});
  Preferences none({}, kHelper, std::nullopt);
  EXPECT_EQ(none.command("grok"), "");
  EXPECT_FALSE(none.usesExternalCommand("grok", kHelper));
  EXPECT_FALSE(none.usesExternalCommand("codex", kHelper));
}

}  // namespace
}  // namespace tessel::coding_agents
