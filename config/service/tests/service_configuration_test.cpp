/*
 * Checks how the text of kestrel.env becomes a ServiceConfiguration. A table row pairs a text with
 * a function that edits what an empty file yields, so the row states just the difference; a row
 * without a function expects no configuration. The same text goes through `load`, by way of a real
 * file, and through `fromText`, and both must give the same answer. Further tests cover which
 * items at a path `load` accepts, the host for health checks, the word parsers, the key lists and
 * the printed form.
 */
#include "config/service/service_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "base/testing/temporary_folder.h"
#include "config/service/private_configuration_file.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;
using coding_agents::ACPAgentPreset;
using coding_agents::ACPProfileConfiguration;

// Sets three fields and leaves the rest at their defaults, so a stored profile with empty `args`
// and an empty `command` is expected to equal it.
ACPProfileConfiguration profile(std::string id, ACPAgentPreset kind, bool enabled) {
  ACPProfileConfiguration result;
  result.id = std::move(id);
  result.kind = kind;
  result.enabled = enabled;
  return result;
}

// What an empty kestrel.env reads as.
ServiceConfiguration emptyFileConfiguration() {
  // Fields not assigned below are expected at the struct's own defaults, so changing a default
  // there changes what the rows of the load table expect.
  ServiceConfiguration configuration;
  configuration.host = "127.0.0.1";
  configuration.port = 8765;
  configuration.logLevel = "info";
  configuration.mcpAppsMode = MCPAppsMode::full;
  // With no profile stored, loading still yields one enabled codex profile, and the default names
  // it.
  configuration.acpProfiles = {profile("codex", ACPAgentPreset::codex, true)};
  configuration.acpDefaultProfile = "codex";
  return configuration;
}

// Two stored profiles, both disabled unless `enabledSecond`.
std::string twoProfilesLine(bool enabledSecond) {
  // Single quotes around the JSON let its double quotes stand unescaped in the env syntax. The
  // closing newline lets a row append another assignment. The first profile is disabled in both
  // forms, so a default of "claude" shows that being enabled counts for more than coming first.
  return std::string("KESTREL_ACP_PROFILES_JSON='[") +
         R"({"args":[],"command":"","enabled":false,"id":"codex","kind":"codex"},)" +
         R"({"args":[],"command":"","enabled":)" + (enabledSecond ? "true" : "false") +
         R"(,"id":"claude","kind":"claude"}]')" + "\n";
}

// One row of the load table. The name becomes part of the GoogleTest name, so it must be unique
// and hold only letters, digits and underscores.
struct LoadCase {
  const char* name;
  std::string text;
  // Turns the empty file's configuration into the expected one; none when `load` must fail.
  std::optional<std::function<void(ServiceConfiguration&)>> expect;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

// The text is accepted and changes nothing, unlike `invalid`, where no configuration comes back.
auto same = [](ServiceConfiguration&) {};
// Captures by value because the returned function runs long after this call has ended.
auto port(int value) {
  return [value](ServiceConfiguration& c) { c.port = value; };
}
auto mode(MCPAppsMode value) {
  return [value](ServiceConfiguration& c) { c.mcpAppsMode = value; };
}
auto logLevel(std::string value) {
  return [value](ServiceConfiguration& c) { c.logLevel = value; };
}
auto acpEnabled(bool value) {
  return [value](ServiceConfiguration& c) { c.acpEnabled = value; };
}
// Converts to an `expect` without a function, which the test body takes to mean that both ways of
// loading return none.
const std::nullopt_t invalid = std::nullopt;

// GoogleTest builds a new fixture for each row, so no row sees a kestrel.env left by another.
class ServiceConfigurationLoadTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  tessel::testing::TemporaryFolder folder_;
};

TEST_P(ServiceConfigurationLoadTest, ReadsTheFile) {
  fs::path file = folder_.path() / "kestrel.env";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before `load` opens it. Binary mode keeps the bytes equal to the text given to
  // `fromText`.
  std::ofstream(file, std::ios::binary) << GetParam().text;
  // Stays empty for an `invalid` row, so the same two comparisons serve success and refusal.
  std::optional<ServiceConfiguration> expected;
  if (GetParam().expect) {
    expected = emptyFileConfiguration();
    (*GetParam().expect)(*expected);
  }
  EXPECT_EQ(ServiceConfiguration::load(file), expected);
  // Parsing alone must reach the same verdict, so text that is not UTF-8 has to be refused here
  // too and not just while reading a file.
  EXPECT_EQ(ServiceConfiguration::fromText(GetParam().text), expected);
}

// An unreadable port, mode, profile list or agent word fails the whole load, while an unknown flag
// word, an unknown log level or a bad legacy argument list does not. Ports run from 1 to 65535;
// the 25-digit value ends in 8765, so keeping just its last digits would wrongly pass. A blank
// mode counts as absent, so the legacy flag `no` then decides and gives off. A default that names
// no profile fails only when a profile list is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceConfigurationLoadTest,
    ::testing::Values(
        LoadCase{"Empty", "", same},
        LoadCase{"CommentsOnly", "# nothing here\n\n", same},
        LoadCase{"Port0", "KESTREL_PORT=0\n", invalid},
        LoadCase{"Port1", "KESTREL_PORT=1\n", port(1)},
        LoadCase{"Port65535", "KESTREL_PORT=65535\n", port(65535)},
        LoadCase{"Port65536", "KESTREL_PORT=65536\n", invalid},
        LoadCase{"PortLetters", "KESTREL_PORT=abc\n", invalid},
        LoadCase{"PortEmpty", "KESTREL_PORT=\n", invalid},
        LoadCase{"PortPlusSign", "KESTREL_PORT=+80\n", port(80)},
        LoadCase{"PortNegative", "KESTREL_PORT=-80\n", invalid},
        LoadCase{"PortSignOnly", "KESTREL_PORT=+\n", invalid},
        LoadCase{"PortInnerBlank", "KESTREL_PORT='80 80'\n", invalid},
        LoadCase{"Port25Digits", "KESTREL_PORT=1000000000000000000008765\n", invalid},
        LoadCase{"ModeCapitalised", "KESTREL_MCP_APPS_MODE=Compact\n", mode(MCPAppsMode::compact)},
        LoadCase{"ModeUnknown", "KESTREL_MCP_APPS_MODE=partial\n", invalid},
        LoadCase{"ModePadded", "KESTREL_MCP_APPS_MODE=' full '\n", mode(MCPAppsMode::full)},
        LoadCase{"ModeBlankLegacyNo",
                 "KESTREL_MCP_APPS_MODE='  '\nKESTREL_MCP_APPS_ENABLED=no\n",
                 mode(MCPAppsMode::off)},
        LoadCase{"ModeWinsOverLegacy", "KESTREL_MCP_APPS_MODE=off\nKESTREL_MCP_APPS_ENABLED=yes\n",
                 mode(MCPAppsMode::off)},
        LoadCase{"LegacyUnreadableKeepsFull", "KESTREL_MCP_APPS_ENABLED=maybe\n",
                 mode(MCPAppsMode::full)},
        LoadCase{"LogWarningPadded", "KESTREL_LOG_LEVEL=' Warning '\n", logLevel("warn")},
        LoadCase{"LogVerboseKept", "KESTREL_LOG_LEVEL=verbose\n", logLevel("verbose")},
        LoadCase{"LogBlank", "KESTREL_LOG_LEVEL=\n", logLevel("info")},
        LoadCase{"BoolUpperYes", "KESTREL_ACP_ENABLED=YES\n", acpEnabled(true)},
        LoadCase{"BoolMaybe", "KESTREL_ACP_ENABLED=maybe\n", acpEnabled(false)},
        LoadCase{"ValuesTakenAsWritten",
                 "KESTREL_HOST=' ::1 '\nKESTREL_SERVER_URL=https://mcp.example/x\n"
                 "KESTREL_AUTH_TOKEN=key\nKESTREL_OAUTH_PASSWORD='p w'\n"
                 "KESTREL_BROWSER_ENABLED=on\nKESTREL_BROWSER_CDP_URL=' http://h:1 '\n"
                 "KESTREL_BROWSER_REUSE_EXISTING_CDP=1\n",
                 [](ServiceConfiguration& c) {
                   // The quotes go but the blanks inside them stay, unlike the mode, the log level
                   // and the default profile, which are trimmed.
                   c.host = " ::1 ";
                   c.publicURL = "https://mcp.example/x";
                   c.authToken = "key";
                   c.oauthPassword = "p w";
                   // Both browser flags use the boolean words: "on" here and "1" for reusing an
                   // existing CDP.
                   c.browserEnabled = true;
                   c.browserCDPURL = " http://h:1 ";
                   c.browserReuseExistingCDP = true;
                 }},
        LoadCase{"EmptyServerURLIsNone", "KESTREL_SERVER_URL=\n", same},
        LoadCase{"AllProfilesDisabledNoDefault", twoProfilesLine(false),
                 [](ServiceConfiguration& c) {
                   c.acpProfiles = {profile("codex", ACPAgentPreset::codex, false),
                                    profile("claude", ACPAgentPreset::claude, false)};
                   // With nothing enabled, the first profile in the list is still named as the
                   // default.
                   c.acpDefaultProfile = "codex";
                 }},
        LoadCase{"FirstEnabledBecomesDefault", twoProfilesLine(true),
                 [](ServiceConfiguration& c) {
                   c.acpProfiles = {profile("codex", ACPAgentPreset::codex, false),
                                    profile("claude", ACPAgentPreset::claude, true)};
                   // No default is stored, so the first enabled profile is taken, although codex
                   // stands before it in the list.
                   c.acpDefaultProfile = "claude";
                 }},
        LoadCase{"DefaultPaddedIsTrimmed",
                 twoProfilesLine(false) + "KESTREL_ACP_DEFAULT_PROFILE=' claude '\n",
                 [](ServiceConfiguration& c) {
                   c.acpProfiles = {profile("codex", ACPAgentPreset::codex, false),
                                    profile("claude", ACPAgentPreset::claude, false)};
                   // A stored default is honoured even when its profile is disabled. Without the
                   // key this list would give "codex", so "claude" proves that the key was read
                   // and its blanks removed.
                   c.acpDefaultProfile = "claude";
                 }},
        LoadCase{"DefaultMissingWithList",
                 twoProfilesLine(true) + "KESTREL_ACP_DEFAULT_PROFILE=grok\n", invalid},
        LoadCase{"DefaultMissingWithoutList", "KESTREL_ACP_DEFAULT_PROFILE=grok\n", same},
        LoadCase{"ProfilesUndecodable", "KESTREL_ACP_PROFILES_JSON='{\"id\":1}'\n", invalid},
        LoadCase{"LegacyClaude", "KESTREL_ACP_AGENT=' Claude '\n",
                 [](ServiceConfiguration& c) {
                   // The legacy agent word is trimmed and lower-cased, then becomes the single
                   // enabled profile and its default.
                   c.acpProfiles = {profile("claude", ACPAgentPreset::claude, true)};
                   c.acpDefaultProfile = "claude";
                 }},
        LoadCase{"LegacyUnknownAgent", "KESTREL_ACP_AGENT=gemini\n", invalid},
        LoadCase{"LegacyCommandArgsEnvironment",
                 "KESTREL_ACP_AGENT=custom\nKESTREL_ACP_COMMAND=' /opt/agent '\n"
                 "KESTREL_ACP_ARGS_JSON='[\"--acp\",\"-v\"]'\n"
                 "KESTREL_ACP_ENV_FROM_ENV_JSON='{\"API_KEY\":\"AGENT_KEY\"}'\n",
                 [](ServiceConfiguration& c) {
                   ACPProfileConfiguration custom = profile("custom", ACPAgentPreset::custom, true);
                   // Kept with its blanks, although the agent word is trimmed.
                   custom.command = " /opt/agent ";
                   custom.args = {"--acp", "-v"};
                   // An empty object in this key must give the same profile as no key at all, as a
                   // later row shows. That row also holds an argument list with a number in it,
                   // which is dropped whole: "--acp" does not survive on its own.
                   custom.envFromEnv = std::map<std::string, std::string>{{"API_KEY", "AGENT_KEY"}};
                   c.acpProfiles = {custom};
                   c.acpDefaultProfile = "custom";
                 }},
        LoadCase{"LegacyBadArgsAndEmptyEnvironment",
                 "KESTREL_ACP_ARGS_JSON='[\"--acp\",1]'\nKESTREL_ACP_ENV_FROM_ENV_JSON='{}'\n",
                 same},
        LoadCase{"LegacyArgsNotJSON", "KESTREL_ACP_ARGS_JSON=--acp\n", same},
        LoadCase{"InvalidUtf8", "KESTREL_LOG_LEVEL=debug\nKESTREL_HOST=\xC3\x28\n", invalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceConfigurationTest, LoadGivesNoneForWhatIsNotARegularFile) {
  tessel::testing::TemporaryFolder folder;
  // A missing file gives none rather than the defaults, so a caller can tell it from an empty
  // file.
  EXPECT_EQ(ServiceConfiguration::load(folder.path() / "missing.env"), std::nullopt);
  EXPECT_EQ(ServiceConfiguration::load(folder.path()), std::nullopt);

  // A named pipe without a writer must not hold the reader up.
  fs::path fifo = folder.path() / "kestrel.env";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits until a writer opens it, so a quick return shows
  // that `load` did not wait.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ServiceConfiguration::load(fifo), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(ServiceConfigurationTest, LoadIgnoresOwnerAndModeButRefusesALinkAndAnOversizedFile) {
  tessel::testing::TemporaryFolder folder;
  fs::path real = folder.path() / "real.env";
  std::ofstream(real) << "KESTREL_PORT=9000\n";
  // Sets the mode explicitly so that the umask has no say. Being readable by others does not
  // matter here, whereas the tunnel token store refuses such a file.
  ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
  std::optional<ServiceConfiguration> configuration = ServiceConfiguration::load(real);
  // Stops the test before an empty optional would be dereferenced below.
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->port, 9000);

  // The target is the file that has just loaded, so the refusal can only be due to the link.
  fs::create_symlink(real, folder.path() / "kestrel.env");
  EXPECT_EQ(ServiceConfiguration::load(folder.path() / "kestrel.env"), std::nullopt);

  // The bound itself is allowed, one byte more is not.
  std::string line = "KESTREL_PORT=9001\n";
  // The line takes 18 bytes and the '#' padding fills the rest, so the file is exactly as long as
  // the bound. The padding reads as a comment and leaves the port alone.
  std::ofstream(real, std::ios::trunc)
      << line << std::string(kMaximumConfigurationFileSize - line.size(), '#');
  ASSERT_TRUE(ServiceConfiguration::load(real));
  EXPECT_EQ(ServiceConfiguration::load(real)->port, 9001);
  // The text would still parse with this extra '#', so the size alone causes the refusal.
  std::ofstream(real, std::ios::app) << "#";
  EXPECT_EQ(ServiceConfiguration::load(real), std::nullopt);
}

TEST(ServiceConfigurationTest, HealthHostTurnsWildcardsIntoLoopback) {
  // A wildcard becomes the loopback address of its own family, and an empty host counts as the
  // IPv4 one. Other hosts pass through unchanged: "[::1]" keeps its brackets, while "[::]" turns
  // into a bare "::1".
  const std::pair<const char*, const char*> cases[] = {
      {"[::]", "::1"},         {"::", "::1"},           {"0.0.0.0", "127.0.0.1"},
      {"", "127.0.0.1"},       {"localhost", "localhost"}, {"192.168.1.5", "192.168.1.5"},
      {"[::1]", "[::1]"},
  };
  for (const auto& [host, expected] : cases) {
    ServiceConfiguration configuration = emptyFileConfiguration();
    configuration.host = host;
    EXPECT_EQ(configuration.healthHost(), expected) << host;
  }
}

TEST(ServiceConfigurationTest, ParseBoolKnowsEightWordsAndFallsBackOtherwise) {
  // The fallback is the opposite of the expected answer, so a word that is not recognised fails
  // the check. Case and surrounding blanks, line feeds included, are ignored.
  for (const char* word : {"1", "true", " YES ", "On\n"}) {
    EXPECT_TRUE(ServiceConfiguration::parseBool(word, false)) << word;
  }
  for (const char* word : {"0", "FALSE", "no", "\toff"}) {
    EXPECT_FALSE(ServiceConfiguration::parseBool(word, true)) << word;
  }
  // Trying both fallbacks shows that the fallback itself comes back and not a fixed value. "y" is
  // no short form of "yes".
  for (bool fallback : {false, true}) {
    EXPECT_EQ(ServiceConfiguration::parseBool(std::nullopt, fallback), fallback);
    EXPECT_EQ(ServiceConfiguration::parseBool("", fallback), fallback);
    EXPECT_EQ(ServiceConfiguration::parseBool("y", fallback), fallback);
  }
}

TEST(ServiceConfigurationTest, NormalizedLogLevel) {
  // Trimming and lower-casing come before the alias: " WARNING\n" becomes "warning", then "warn".
  EXPECT_EQ(ServiceConfiguration::normalizedLogLevel(" WARNING\n"), "warn");
  // U+3000 is a blank outside ASCII, so trimming must know Unicode blanks; what is left is empty
  // and gives the default level.
  EXPECT_EQ(ServiceConfiguration::normalizedLogLevel("\u3000"), "info");
  EXPECT_EQ(ServiceConfiguration::normalizedLogLevel("Trace"), "trace");
}

TEST(ServiceConfigurationTest, KeyListsBoundWhatTheAppTouches) {
  // Compared as a vector, so the order counts as well as the content. The keys for the host, the
  // server URL, the access token and the OAuth password appear in neither list.
  EXPECT_EQ(ServiceConfiguration::editableKeys(),
            (std::vector<std::string>{
                "KESTREL_PORT", "KESTREL_LOG_LEVEL", "KESTREL_MCP_APPS_MODE",
                "KESTREL_BROWSER_ENABLED", "KESTREL_BROWSER_EXECUTABLE_PATH",
                "KESTREL_BROWSER_CDP_URL", "KESTREL_BROWSER_REUSE_EXISTING_CDP",
                "KESTREL_ACP_ENABLED", "KESTREL_ACP_PROFILES_JSON",
                "KESTREL_ACP_DEFAULT_PROFILE"}));
  // Compared as a set, so order is irrelevant. No key is both editable and removable.
  EXPECT_EQ(ServiceConfiguration::removableLegacyKeys(),
            (std::set<std::string>{"KESTREL_MCP_APPS_ENABLED", "KESTREL_ACP_ALLOWED_ROOTS",
                                   "KESTREL_ACP_AGENT", "KESTREL_ACP_COMMAND",
                                   "KESTREL_ACP_ARGS_JSON", "KESTREL_ACP_ENV_FROM_ENV_JSON",
                                   "KESTREL_ORRIN_ENDPOINT", "KESTREL_ORRIN_TOKEN"}));
}

TEST(ServiceConfigurationTest, PrintingMasksTheSecrets) {
  ServiceConfiguration configuration = emptyFileConfiguration();
  configuration.authToken = "access-key-0123";
  configuration.oauthPassword = "oauth-pass-4567";
  // This is the printer GoogleTest uses when a comparison fails, so an unmasked secret would end
  // up in the test log.
  std::string printed = ::testing::PrintToString(configuration);
  EXPECT_EQ(printed.find("access-key-0123"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("oauth-pass-4567"), std::string::npos) << printed;
  // The port must still be readable, so printing nothing at all would not pass.
  EXPECT_NE(printed.find("8765"), std::string::npos) << printed;
}

}  // namespace
}  // namespace tessel::config
