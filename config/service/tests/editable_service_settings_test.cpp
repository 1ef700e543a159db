#include "config/service/editable_service_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "coding-agents/testing/table_adapter_resolver.h"
#include "config/format.h"
#include "config/messages.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

using coding_agents::ACPAgentPreset;
using coding_agents::ACPProfileConfiguration;
using coding_agents::testing::TableAdapterResolver;

const std::filesystem::path kChrome =
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";

ACPProfileConfiguration profile(std::string id, ACPAgentPreset kind, bool enabled) {
  ACPProfileConfiguration result;
  result.id = std::move(id);
  result.kind = kind;
  result.enabled = enabled;
  return result;
}

// Settings that pass every rule: stored defaults with one enabled codex profile.
EditableServiceSettings validSettings() {
  EditableServiceSettings settings;
  settings.port = 8765;
  settings.logLevel = "info";
  settings.acpProfiles = {profile("codex", ACPAgentPreset::codex, true)};
  settings.acpDefaultProfile = "codex";
  return settings;
}

// The world validation consults: which browser is installed and which adapters resolve.
struct World {
  bool browserInstalled = false;
  // Presets whose adapter resolves; the others are not installed.
  std::vector<ACPAgentPreset> installedAdapters = {ACPAgentPreset::codex, ACPAgentPreset::claude};
};

struct ValidationCase {
  const char* name;
  std::function<void(EditableServiceSettings&)> change;
  // The English message of the rule that fails; none when validation passes.
  std::optional<std::string> failure;
  World world{};
};

void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name; }

std::string message(std::string_view key, std::vector<FormatArgument> arguments = {}) {
  return formatMessage(key, arguments);
}

std::string unavailable(const std::string& id, ACPAgentPreset kind) {
  return message(kCodingAgentUnavailable, {id, coding_agents::missingAdapterMessage(kind)});
}

class EditableServiceSettingsTest : public ::testing::TestWithParam<ValidationCase> {
 protected:
  SettingsValidationContext contextFor(const World& world) {
    for (ACPAgentPreset preset : world.installedAdapters) {
      resolver_->setAvailable(preset, "/usr/local/bin/" + std::string(rawValue(preset)) + "-acp");
    }
    return {.detectBrowser = [installed = world.browserInstalled]()
                -> std::optional<std::filesystem::path> {
              if (installed) return kChrome;
              return std::nullopt;
            },
            .adapterResolver = resolver_,
            .home = "/Users/tester",
            .environment = {{"PATH", "/usr/bin"}}};
  }

  testing::TestRuntimeContext runtime_;
  std::shared_ptr<TableAdapterResolver> resolver_ = std::make_shared<TableAdapterResolver>();
};

TEST_P(EditableServiceSettingsTest, AppliesTheRulesInOrder) {
  EditableServiceSettings settings = validSettings();
  GetParam().change(settings);
  SettingsValidationContext context = contextFor(GetParam().world);
  if (GetParam().failure) {
    try {
      settings.validated(context);
      FAIL() << "validation passed";
    } catch (const ValidationError& error) {
      EXPECT_EQ(error.message, *GetParam().failure);
    }
  } else {
    EXPECT_NO_THROW(settings.validated(context));
  }
}

std::string letters(std::size_t count) { return std::string(count, 'a'); }

// A change that appends `extra` to the valid settings' profiles.
std::function<void(EditableServiceSettings&)> adding(ACPProfileConfiguration extra) {
  return [extra](EditableServiceSettings& s) { s.acpProfiles.push_back(extra); };
}

// A disabled custom profile.
ACPProfileConfiguration custom(std::string id) {
  return profile(std::move(id), ACPAgentPreset::custom, false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditableServiceSettingsTest,
    ::testing::Values(
        ValidationCase{"Valid", [](auto&) {}, std::nullopt},
        ValidationCase{"Port1023", [](auto& s) { s.port = 1023; },
                       message(kServicePortOutOfRange)},
        ValidationCase{"Port1024", [](auto& s) { s.port = 1024; }, std::nullopt},
        ValidationCase{"Port65535", [](auto& s) { s.port = 65535; }, std::nullopt},
        ValidationCase{"Port65536", [](auto& s) { s.port = 65536; },
                       message(kServicePortOutOfRange)},
        ValidationCase{"PortBeforeLogLevel",
                       [](auto& s) {
                         s.port = 80;
                         s.logLevel = "verbose";
                       },
                       message(kServicePortOutOfRange)},
        ValidationCase{"LogVerbose", [](auto& s) { s.logLevel = "verbose"; },
                       message(kLogLevelInvalid)},
        ValidationCase{"LogWarning", [](auto& s) { s.logLevel = "warning"; }, std::nullopt},
        ValidationCase{"LogPaddedUpperCase", [](auto& s) { s.logLevel = " INFO "; }, std::nullopt},
        ValidationCase{"CDPInvalid", [](auto& s) { s.browserCDPURL = "ftp://127.0.0.1:9222"; },
                       message(kBrowserCDPAddressInvalid)},
        ValidationCase{"BrowserOnNothingInstalled", [](auto& s) { s.browserEnabled = true; },
                       message(kNoBrowserAndNoExternalCDP)},
        ValidationCase{"BrowserOnReuseExisting",
                       [](auto& s) {
                         s.browserEnabled = true;
                         s.browserReuseExistingCDP = true;
                       },
                       std::nullopt},
        ValidationCase{"BrowserOnExternalCDP",
                       [](auto& s) {
                         s.browserEnabled = true;
                         s.browserCDPURL = " http://127.0.0.1:9222 ";
                       },
                       std::nullopt},
        ValidationCase{"BrowserOnBlankCDP",
                       [](auto& s) {
                         s.browserEnabled = true;
                         s.browserCDPURL = " \t ";
                       },
                       message(kNoBrowserAndNoExternalCDP)},
        ValidationCase{"BrowserOnInstalled", [](auto& s) { s.browserEnabled = true; },
                       std::nullopt, World{.browserInstalled = true}},
        ValidationCase{"IdPadded", [](auto& s) { s.acpProfiles[0].id = " codex\t"; },
                       std::nullopt},
        ValidationCase{"IdEmpty",
                       [](auto& s) { s.acpProfiles = {custom(" ")}; },
                       message(kInvalidCodingAgentProfileID, {""})},
        ValidationCase{"Id64Letters",
                       adding(custom(letters(64))),
                       std::nullopt},
        ValidationCase{"Id65Letters",
                       adding(custom(letters(65))),
                       message(kInvalidCodingAgentProfileID, {letters(65)})},
        ValidationCase{"IdWithBlank",
                       adding(custom("my agent")),
                       message(kInvalidCodingAgentProfileID, {"my agent"})},
        ValidationCase{"IdWithSlash",
                       adding(custom("a/b")),
                       message(kInvalidCodingAgentProfileID, {"a/b"})},
        ValidationCase{"IdNonAscii",
                       adding(custom("agent\u00e9")),
                       message(kInvalidCodingAgentProfileID, {"agent\u00e9"})},
        ValidationCase{"IdTwiceFailsOnTheSecond",
                       [](auto& s) {
                         s.acpProfiles.push_back(custom("my.agent-1"));
                         s.acpProfiles.push_back(custom(" my.agent-1"));
                       },
                       message(kDuplicateCodingAgentProfileID, {"my.agent-1"})},
        ValidationCase{"ClaudeWithOtherId",
                       adding(profile("claude-2", ACPAgentPreset::claude, false)),
                       message(kBuiltInCodingAgentProfileID, {"Claude", "claude"})},
        ValidationCase{"DuplicateCheckedBeforeKind",
                       adding(profile("codex", ACPAgentPreset::grok, false)),
                       message(kDuplicateCodingAgentProfileID, {"codex"})},
        ValidationCase{"GrokNeedsItsId",
                       adding(profile("xai", ACPAgentPreset::grok, false)),
                       message(kBuiltInCodingAgentProfileID, {"Grok Build", "grok"})},
        ValidationCase{"CustomReservedId",
                       adding(custom("grok")),
                       message(kCustomCodingAgentProfileIDReserved, {"grok"})},
        ValidationCase{"AgentsOffAdapterMissing", [](auto&) {}, std::nullopt,
                       World{.installedAdapters = {}}},
        ValidationCase{"AgentsOnAdapterMissing", [](auto& s) { s.acpEnabled = true; },
                       unavailable("codex", ACPAgentPreset::codex), World{.installedAdapters = {}}},
        ValidationCase{"AgentsOnDisabledProfileAdapterMissing",
                       [](auto& s) {
                         s.acpEnabled = true;
                         s.acpProfiles.push_back(profile("grok", ACPAgentPreset::grok, false));
                       },
                       std::nullopt},
        ValidationCase{"AgentsOnCustomAdapterMissing",
                       [](auto& s) {
                         s.acpEnabled = true;
                         s.acpProfiles.push_back(profile(" mine ", ACPAgentPreset::custom, true));
                       },
                       unavailable("mine", ACPAgentPreset::custom)},
        ValidationCase{"AgentsOnAllDisabledBeforeDefault",
                       [](auto& s) {
                         s.acpEnabled = true;
                         s.acpProfiles[0].enabled = false;
                         s.acpDefaultProfile = "nobody";
                       },
                       message(kEnableOneCodingAgentProfile)},
        ValidationCase{"AgentsOffDefaultDisabled",
                       [](auto& s) {
                         s.acpProfiles.push_back(profile("claude", ACPAgentPreset::claude, false));
                         s.acpDefaultProfile = "claude";
                       },
                       std::nullopt},
        ValidationCase{"AgentsOnDefaultDisabled",
                       [](auto& s) {
                         s.acpEnabled = true;
                         s.acpProfiles.push_back(profile("claude", ACPAgentPreset::claude, false));
                         s.acpDefaultProfile = "claude";
                       },
                       message(kDefaultCodingAgentProfileNotEnabled)},
        ValidationCase{"DefaultNamesNoProfile", [](auto& s) { s.acpDefaultProfile = "claude"; },
                       message(kDefaultCodingAgentProfileNotEnabled)},
        ValidationCase{"DefaultBlankTakesFirstEnabled",
                       [](auto& s) {
                         s.acpEnabled = true;
                         s.acpProfiles = {profile("codex", ACPAgentPreset::codex, false),
                                          profile("claude", ACPAgentPreset::claude, true)};
                         s.acpDefaultProfile = " ";
                       },
                       std::nullopt},
        ValidationCase{"NoProfilesAgentsOff",
                       [](auto& s) {
                         s.acpProfiles.clear();
                         s.acpDefaultProfile = "";
                       },
                       message(kDefaultCodingAgentProfileNotEnabled)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditableServiceSettingsValidatedTest, ReturnsTheNormalisedCopy) {
  testing::TestRuntimeContext runtime;
  auto resolver = std::make_shared<TableAdapterResolver>();
  resolver->setAvailable(ACPAgentPreset::claude, "/opt/claude-acp");
  EditableServiceSettings settings = validSettings();
  settings.logLevel = " Warning ";
  settings.browserCDPURL = "\tws://127.0.0.1:9222/devtools/browser/x \n";
  settings.acpEnabled = true;
  settings.acpProfiles = {profile(" codex ", ACPAgentPreset::codex, false),
                          profile("claude\t", ACPAgentPreset::claude, true)};
  settings.acpProfiles[1].command = "/opt/claude-acp";
  settings.acpProfiles[1].args = {"--acp"};
  settings.acpDefaultProfile = "";

  EditableServiceSettings expected = settings;
  expected.logLevel = "warn";
  expected.browserCDPURL = "ws://127.0.0.1:9222/devtools/browser/x";
  expected.acpProfiles[0].id = "codex";
  expected.acpProfiles[1].id = "claude";
  expected.acpDefaultProfile = "claude";
  std::map<std::string, std::string> environment = {{"PATH", "/opt/bin:/usr/bin"}};
  EXPECT_EQ(settings.validated({.detectBrowser = [] { return std::nullopt; },
                                .adapterResolver = resolver,
                                .home = "/Users/tester",
                                .environment = environment}),
            expected);

  // Only the enabled profile's adapter is resolved, with its command, the home and environment.
  std::vector<TableAdapterResolver::Call> expectedCalls = {
      {ACPAgentPreset::claude, "/opt/claude-acp", {"--acp"}, "/Users/tester", environment}};
  EXPECT_EQ(resolver->calls(), expectedCalls);
}

struct CDPCase {
  const char* name;
  std::string text;
  // The normalised address, or the English message of the refusal.
  std::string expected;
  bool refused = false;
};

void PrintTo(const CDPCase& c, std::ostream* out) { *out << c.name; }

class NormalizeBrowserCDPURLTest : public ::testing::TestWithParam<CDPCase> {
 protected:
  testing::TestRuntimeContext runtime_;
};

TEST_P(NormalizeBrowserCDPURLTest, NormalisesOrRefuses) {
  const CDPCase& c = GetParam();
  if (c.refused) {
    try {
      EditableServiceSettings::normalizeBrowserCDPURL(c.text);
      FAIL() << "accepted " << c.text;
    } catch (const ValidationError& error) {
      EXPECT_EQ(error.message, c.expected);
    }
  } else {
    EXPECT_EQ(EditableServiceSettings::normalizeBrowserCDPURL(c.text), c.expected);
  }
}

const std::string kInvalidCDP(kBrowserCDPAddressInvalid);
const std::string kCredentialsCDP(kBrowserCDPAddressHasCredentialsOrFragment);

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeBrowserCDPURLTest,
    ::testing::Values(
        CDPCase{"HttpLoopback", "http://127.0.0.1:9222", "http://127.0.0.1:9222"},
        CDPCase{"WsWithPathAndBlanks", " \tws://localhost:9222/devtools/browser/abc \u00a0\n",
                "ws://localhost:9222/devtools/browser/abc"},
        CDPCase{"SecureWithQuery", "wss://cdp.example:443/x?token=1",
                "wss://cdp.example:443/x?token=1"},
        CDPCase{"UpperCaseScheme", "HTTPS://Example.com", "HTTPS://Example.com"},
        CDPCase{"Empty", "", ""},
        CDPCase{"BlanksOnly", " \u3000\n", ""},
        CDPCase{"Ftp", "ftp://127.0.0.1:9222", kInvalidCDP, true},
        CDPCase{"NoScheme", "localhost:9222", kInvalidCDP, true},
        CDPCase{"NoHost", "http:///json/version", kInvalidCDP, true},
        CDPCase{"NotAUrl", "http://local host:9222", kInvalidCDP, true},
        CDPCase{"UserAndPassword", "http://user:secret@127.0.0.1:9222", kCredentialsCDP, true},
        CDPCase{"UserOnly", "ws://user@127.0.0.1:9222", kCredentialsCDP, true},
        CDPCase{"BareHash", "http://127.0.0.1:9222/#", kCredentialsCDP, true},
        CDPCase{"Fragment", "http://127.0.0.1:9222/json#top", kCredentialsCDP, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidProfileIDTest, AllowsAsciiLettersDigitsDotUnderscoreAndHyphen) {
  EXPECT_TRUE(EditableServiceSettings::validProfileID(""));
  EXPECT_TRUE(EditableServiceSettings::validProfileID("Az09._-"));
  for (const char* id : {"a b", "a/b", "a:b", "a\tb", "\u00e9", "a\u200bb"}) {
    EXPECT_FALSE(EditableServiceSettings::validProfileID(id)) << id;
  }
}

}  // namespace
}  // namespace tessel::config
