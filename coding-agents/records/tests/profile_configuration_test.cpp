/*
 * Pins the JSON text in which agent profiles are stored, in both directions. Decoding takes an
 * optional text and gives the whole list or throws ProfileDecodingError, with no partial result.
 * Encoding gives compact JSON with sorted keys, or throws a localised ValidationError for text
 * that is not UTF-8. The sample profiles feed the encoding tests, which compare exact output or
 * pass it back through the decoder. Only the test of the localised error needs a LocalizedFixture.
 */
#include "coding-agents/records/profile_configuration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "coding-agents/records/tests/localized_fixture.h"
#include "config/validation_error.h"

namespace tessel::coding_agents {
namespace {

using ACPDesktopConfiguration::decodeProfiles;
using ACPDesktopConfiguration::encodeProfiles;

const std::string kHelper = "/Applications/Tessel.app/Contents/Helpers/TesselCodingAgent";

ACPProfileConfiguration managedCodex() {
  return {.id = "codex",
          .displayName = std::nullopt,
          .kind = ACPAgentPreset::codex,
          .command = kHelper,
          .args = {"run", "codex"},
          .envFromEnv = std::nullopt,
          .enabled = true};
}

// A profile in which every field holds a value; the texts are chosen to need escaping.
ACPProfileConfiguration fullCustomProfile() {
  // The environment is a map, so A_FIRST is encoded before OPENAI_API_KEY although it is listed
  // second here. The empty argument is a real element and must survive encoding.
  return {.id = "my-agent.2",
          .displayName = "Mön agent \u4EE3\u7406 \"quoted\" \\ /",
          .kind = ACPAgentPreset::custom,
          .command = "/opt/agents/bin/adapter",
          .args = {"--model", "gpt/5", "", "tab\there", "\u00E9\U0001F600"},
          .envFromEnv = {{{"OPENAI_API_KEY", "OPENAI_API_KEY"}, {"A_FIRST", "x=y"}}},
          .enabled = false};
}

TEST(ProfileDecodingTest, NoTextBlankTextAndEmptyArrayGiveNoProfiles) {
  // Blank goes beyond JSON's own white space: a text of U+2028 and U+00A0 also means no profiles,
  // where a JSON parser alone would report an error.
  for (std::optional<std::string> text :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \n\t\r\n "), std::optional<std::string>("\u2028\u00A0"),
        std::optional<std::string>("[]"), std::optional<std::string>(" [ ]\n")}) {
    EXPECT_EQ(decodeProfiles(text), std::vector<ACPProfileConfiguration>{})
        << text.value_or("(none)");
  }
}

TEST(ProfileDecodingTest, ReadsEveryFieldNullOptionalsAsAbsentAndIgnoresOtherMembers) {
  // The first object writes slashes as \/, sets both optionals to null and carries an unknown
  // nested member. The second has an empty command and no arguments, which decoding accepts; it
  // does not judge whether a profile is usable.
  std::string text =
      R"([{"id":"codex","kind":"codex","command":"\/bin\/a","args":["run","codex"],"enabled":true,)"
      R"("display_name":null,"env_from_env":null,"future_key":{"nested":[1,2]}},)"
      R"({"id":"x","display_name":"X","kind":"custom","command":"","args":[],"enabled":false,)"
      R"("env_from_env":{"B":"b","A":"a"}}])";

  EXPECT_EQ(decodeProfiles(text), (std::vector<ACPProfileConfiguration>{
                                      {.id = "codex",
                                       .displayName = std::nullopt,
                                       .kind = ACPAgentPreset::codex,
                                       .command = "/bin/a",
                                       .args = {"run", "codex"},
                                       .envFromEnv = std::nullopt,
                                       .enabled = true},
                                      {.id = "x",
                                       .displayName = "X",
                                       .kind = ACPAgentPreset::custom,
                                       .command = "",
                                       .args = {},
                                       .envFromEnv = {{{"A", "a"}, {"B", "b"}}},
                                       .enabled = false},
                                  }));
}

struct BrokenCase {
  std::string name;
  std::string text;
  // A part of the error's description that shows what was wrong.
  std::string described;
};

// Completes a profile object whose other members are valid.
std::string profileWith(const std::string& members) {
  // A valid grok profile comes first, so a decoder that kept the good entries would return one
  // profile instead of throwing. The id and command of the second are already given; `members`
  // supplies the rest, without a trailing comma.
  return R"([{"id":"grok","kind":"grok","command":"/bin/grok","args":[],"enabled":false})" +
         std::string(",") + R"({"id":"codex","command":"\/bin\/a",)" + members + "}]";
}

TEST(ProfileDecodingTest, AnyFaultFailsTheWholeList) {
  // Faults in a member are described by its key, a wrong element by its index, and unreadable text
  // by the word JSON. A number or text is not converted to a boolean: 1 and "true" both fail for
  // "enabled".
  const std::vector<BrokenCase> cases = {
      {"enabled missing", profileWith(R"("kind":"codex","args":[])"), "\"enabled\" is missing"},
      {"enabled as text", profileWith(R"("kind":"codex","args":[],"enabled":"true")"),
       "\"enabled\" is not a boolean"},
      {"enabled as number", profileWith(R"("kind":"codex","args":[],"enabled":1)"),
       "\"enabled\" is not a boolean"},
      {"unknown kind", profileWith(R"("kind":"gemini","args":[],"enabled":true)"), "gemini"},
      {"kind in another case", profileWith(R"("kind":"Codex","args":[],"enabled":true)"),
       "\"kind\""},
      {"kind missing", profileWith(R"("args":[],"enabled":true)"), "\"kind\" is missing"},
      {"args missing", profileWith(R"("kind":"codex","enabled":true)"), "\"args\" is missing"},
      {"args not an array", profileWith(R"("kind":"codex","args":"run","enabled":true)"),
       "\"args\""},
      {"args holding a number", profileWith(R"("kind":"codex","args":["run",1],"enabled":true)"),
       "\"args\""},
      {"args holding null", profileWith(R"("kind":"codex","args":[null],"enabled":true)"),
       "\"args\""},
      {"display name a number",
       profileWith(R"("kind":"codex","args":[],"enabled":true,"display_name":7)"),
       "\"display_name\""},
      {"environment an array",
       profileWith(R"("kind":"codex","args":[],"enabled":true,"env_from_env":["A"])"),
       "\"env_from_env\""},
      {"environment value not a text",
       profileWith(R"("kind":"codex","args":[],"enabled":true,"env_from_env":{"A":true})"),
       "\"env_from_env\""},
      {"id missing", R"([{"kind":"codex","command":"","args":[],"enabled":true}])",
       "\"id\" is missing"},
      {"command null", R"([{"id":"a","kind":"codex","command":null,"args":[],"enabled":true}])",
       "\"command\""},
      {"element not an object", R"([["codex"]])", "index 0"},
      {"top level an object", R"({"id":"codex"})", "array"},
      {"top level null", "null", "array"},
      {"not JSON", "[{", "JSON"},
      {"trailing text", "[] x", "JSON"},
      {"invalid UTF-8", "[\"\xC3\x28\"]", "JSON"},
  };
  // Proves the wrapper itself valid. Without this, a mistake in profileWith could make the cases
  // below throw for the wrong reason.
  ASSERT_EQ(decodeProfiles(profileWith(R"("kind":"codex","args":[],"enabled":true)")).size(), 2u);
  for (const BrokenCase& c : cases) {
    try {
      decodeProfiles(c.text);
      // Reached only if decoding did not throw. ADD_FAILURE does not stop the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const ProfileDecodingError& error) {
      // Looks for a part of the message, so the rest of the wording may change without breaking
      // the test.
      EXPECT_NE(std::string(error.what()).find(c.described), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

TEST(ProfileEncodingTest, ManagedProfileHasExactlyTheFiveRequiredKeysInSortedOrder) {
  // Absent optionals are left out rather than written as null, and each slash is written as \/.
  EXPECT_EQ(encodeProfiles({managedCodex()}),
            R"([{"args":["run","codex"],)"
            R"("command":"\/Applications\/Tessel.app\/Contents\/Helpers\/TesselCodingAgent",)"
            R"("enabled":true,"id":"codex","kind":"codex"}])");
}

TEST(ProfileEncodingTest, OptionalsSortAmongTheKeysAndTextsAreEscaped) {
  // Sorted order puts display_name between command and enabled, and env_from_env between enabled
  // and id. Quotes, backslashes, slashes and the tab are escaped, while the accented, Chinese and
  // emoji characters stay as plain UTF-8.
  EXPECT_EQ(encodeProfiles({fullCustomProfile()}),
            "[{\"args\":[\"--model\",\"gpt\\/5\",\"\",\"tab\\there\",\"\u00E9\U0001F600\"],"
            "\"command\":\"\\/opt\\/agents\\/bin\\/adapter\","
            "\"display_name\":\"M\u00F6n agent \u4EE3\u7406 \\\"quoted\\\" \\\\ \\/\","
            "\"enabled\":false,"
            "\"env_from_env\":{\"A_FIRST\":\"x=y\",\"OPENAI_API_KEY\":\"OPENAI_API_KEY\"},"
            "\"id\":\"my-agent.2\",\"kind\":\"custom\"}]");
  EXPECT_EQ(encodeProfiles({}), "[]");
}

TEST(ProfileEncodingTest, LineBreaksInAnyTextNeverReachTheOutput) {
  ACPProfileConfiguration profile = managedCodex();
  // JSON allows U+2028, U+2029 and U+0085 unescaped inside strings, so a merely valid encoder
  // could let them through and break the text across lines.
  profile.command = "/opt/a\u2028b\u2029c\u0085d\ne\rf";
  profile.args = {"x\u2028y"};

  std::string text = encodeProfiles({profile});

  EXPECT_NE(text.find(R"("command":"\/opt\/a\u2028b\u2029c\u0085d\ne\rf")"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("args":["x\u2028y"])"), std::string::npos) << text;
  bool lineBreak = false;
  // Walks code points rather than bytes, because these separators take several bytes in UTF-8;
  // U+0085, for example, is C2 85.
  base::forEachCodePoint(text, [&](char32_t c) { lineBreak = lineBreak || base::isLineBreak(c); });
  EXPECT_FALSE(lineBreak) << text;
  // The escapes lose nothing: decoding restores the original characters.
  EXPECT_EQ(decodeProfiles(text), std::vector<ACPProfileConfiguration>{profile});
}

TEST(ProfileEncodingTest, DecodingAnEncodingGivesTheSameListAndEncodingIsStable) {
  ACPProfileConfiguration withEmptyEnvironment = fullCustomProfile();
  withEmptyEnvironment.id = "empty-env";
  // An empty map differs from nullopt. It is written as {} and must come back as an empty map,
  // while an absent one has no key at all.
  withEmptyEnvironment.envFromEnv = std::map<std::string, std::string>{};
  const std::vector<ACPProfileConfiguration> profiles = {managedCodex(), fullCustomProfile(),
                                                         withEmptyEnvironment};

  std::string text = encodeProfiles(profiles);

  EXPECT_EQ(decodeProfiles(text), profiles);
  EXPECT_EQ(encodeProfiles(profiles), text);
  EXPECT_NE(text.find(R"("env_from_env":{})"), std::string::npos) << text;
}

TEST(ProfileEncodingTest, UnknownMembersAreDroppedOnReEncoding) {
  std::string stored =
      R"([{"args":["run","codex"],"command":"\/Applications\/Tessel.app\/Contents\/Helpers\/)"
      R"(TesselCodingAgent","enabled":true,"future":"x","id":"codex","kind":"codex"}])";

  // The stored text is managedCodex() plus the member "future", so equality shows that this member
  // is the only thing lost.
  EXPECT_EQ(encodeProfiles(decodeProfiles(stored)), encodeProfiles({managedCodex()}));
}

TEST(ProfileEncodingTest, TextsThatAreNotUtf8AreRefusedWithTheLocalisedMessage) {
  const std::string invalid = "bad\xFF";
  // Each copy gets one bad text in a different place: id, display name, command, argument,
  // environment name and environment value. The full profile is the base because the last two need
  // an environment map to insert into.
  std::vector<ACPProfileConfiguration> cases(6, fullCustomProfile());
  cases[0].id = invalid;
  cases[1].displayName = invalid;
  cases[2].command = "/opt/" + invalid;
  cases[3].args.push_back("\xED\xA0\x80");  // an encoded surrogate
  cases[4].envFromEnv->emplace(invalid, "value");
  // C3 opens a two-byte sequence that is never completed, so this is a truncated character, unlike
  // FF, which cannot occur in UTF-8 at all.
  cases[5].envFromEnv->emplace("NAME", "\xC3");

  {
    // The enclosing block destroys this fixture before the Chinese one is created, so two runtime
    // contexts do not overlap.
    LocalizedFixture english(std::nullopt);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      try {
        // A valid profile comes first, so one bad text must fail the whole list rather than be
        // skipped.
        encodeProfiles({managedCodex(), cases[i]});
        ADD_FAILURE() << "case " << i << " encoded";
      } catch (const config::ValidationError& error) {
        EXPECT_EQ(error.message, "Unable to encode Coding Agent profiles.") << "case " << i;
      }
    }
  }
  LocalizedFixture chinese("zh-Hans");
  try {
    encodeProfiles({cases[0]});
    ADD_FAILURE() << "encoded";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, "无法对编程代理配置进行编码。");
  }
}

}  // namespace
}  // namespace tessel::coding_agents
