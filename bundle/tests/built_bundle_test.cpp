// Reads the bundle this build assembled, as the app reads its own at run time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "config/deployment_metadata.h"
#include "platform/code_signing.h"
#include "platform/info_plist.h"
#include "platform/main_bundle.h"
#include "platform/process_runner.h"
#include "tessel_build_config.h"

namespace tessel {
namespace {

// Asks git directly instead of using the bundle library's function, so the expected value is
// obtained independently. A failing git gives the same 40 zeros that the assembler's command
// records, so the comparison also holds outside a checkout.
std::string checkedOutCommit() {
  auto git = platform::LiveProcessRunner().run(
      "/usr/bin/git", {"-C", TESSEL_SOURCE_DIR, "rev-parse", "--verify", "HEAD"}, {}, std::nullopt);
  if (git.status != 0) return std::string(40, '0');
  return base::trimBlanksAndLineBreaks(git.output);
}

std::filesystem::path helpersFolder() {
  return std::filesystem::path(TESSEL_BUNDLE_DIR) / "Contents" / "Helpers";
}

// Reads the record back through the parser in config, so the written keys and that parser have to
// agree. The commit is looked up when the test runs: if HEAD has moved since the bundle was
// assembled, the comparison fails until it is assembled again.
TEST(BuiltBundle, CarriesTheProductionDeploymentRecordOfThisCheckout) {
  auto bundle = platform::makeBundleAt(TESSEL_BUNDLE_DIR);
  auto metadata = config::TesselDeploymentMetadata::parse(bundle->infoDictionary());

  EXPECT_EQ(metadata.environment, config::TesselDeploymentMetadata::Environment::production);
  EXPECT_EQ(metadata.displayName, "Tessel");
  EXPECT_EQ(metadata.sourceCommit, checkedOutCommit());
  EXPECT_EQ(metadata.productVersion, TESSEL_PROJECT_VERSION);
  EXPECT_EQ(metadata.serverOrigin.text, TESSEL_PRODUCTION_SERVER_ORIGIN);
  base::Json info = bundle->infoDictionary();
  EXPECT_EQ(info.value("CFBundleExecutable", ""), "Tessel");
  // The one version is written under four keys; these are the three besides
  // CFBundleShortVersionString.
  for (const char* key : {"CFBundleVersion", "KestrelReleaseVersion", "KestrelRuntimeVersion"}) {
    EXPECT_EQ(info.value(key, ""), TESSEL_PROJECT_VERSION) << key;
  }
}

// Checks only that each table exists, not what it contains.
TEST(BuiltBundle, HoldsATranslationTableForEveryLanguage) {
  auto resources = std::filesystem::path(TESSEL_BUNDLE_DIR) / "Contents" / "Resources";
  for (const char* code : {"en", "zh-Hans", "zh-Hant", "ja", "ko"}) {
    auto table = resources / (std::string(code) + ".lproj") / "Localizable.strings";
    EXPECT_TRUE(std::filesystem::is_regular_file(table)) << table;
  }
}

// Checks the helpers in both directions: a file that is not in the map stops the test, and a
// listed one that is missing shows up in the final set comparison. The names are spelled out
// instead of taken from helperPrograms, so a new helper has to be added to the map and to the set
// below.
TEST(BuiltBundle, EveryHelperVerifiesWithItsIdentifier) {
  // Keys are paths relative to Contents/Helpers, hence "tool-bin/quirecli". Identifiers derived
  // from the namespace appear in their production form, such as "app.tessel.arbiter".
  const std::map<std::string, std::string> identifiers = {
      {"kestrel", "app.tessel.core"},
      {"cloudflared", "cloudflared"},
      {"TesselServiceLauncher", "app.tessel.core"},
      {"KestrelLoginHelper", "app.tessel.login-helper"},
      {"TesselPPTXCheck", "app.tessel.pptx-check"},
      {"TesselCodingAgent", "app.tessel.coding-agent"},
      {"tool-bin/quirecli", "quirecli"},
      {"kestrel-arbiter", "app.tessel.arbiter"},
  };
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(helpersFolder())) {
    // Skips folders such as tool-bin itself, while the recursive walk still visits the files
    // inside them.
    if (entry.is_directory()) continue;
    std::string name = entry.path().lexically_relative(helpersFolder()).string();
    found.insert(name);
    auto identifier = identifiers.find(name);
    // A fatal check, because the iterator is dereferenced right after it.
    ASSERT_NE(identifier, identifiers.end()) << "unexpected helper " << name;
    auto check = platform::verifyCode(
        entry.path(), platform::identifierRequirement(identifier->second), {.strict = true});
    // The second check below asks for "app.tessel", a mere prefix of several identifiers, and
    // expects requirementUnmet: "app.tessel.core" must not satisfy it.
    EXPECT_EQ(check.verdict, platform::SignatureVerdict::valid) << name << ": " << check.detail;
    // The signature names that identifier and no other.
    EXPECT_EQ(
        platform::verifyCode(entry.path(), platform::identifierRequirement("app.tessel")).verdict,
        platform::SignatureVerdict::requirementUnmet)
        << name;
  }
  EXPECT_EQ(found, (std::set<std::string>{"kestrel", "cloudflared", "TesselServiceLauncher",
                                          "KestrelLoginHelper", "TesselPPTXCheck",
                                          "TesselCodingAgent", "tool-bin/quirecli",
                                          "kestrel-arbiter"}));
}

// The first two checks show that the main program and the seal's resource list exist, which makes
// a failure easier to place. The verification then covers the bundle as a whole, nested code
// included, under the production identifier.
TEST(BuiltBundle, IsSealedByTheAppsOwnProgram) {
  auto contents = std::filesystem::path(TESSEL_BUNDLE_DIR) / "Contents";
  EXPECT_TRUE(std::filesystem::is_regular_file(contents / "MacOS" / "Tessel"));
  EXPECT_TRUE(std::filesystem::is_regular_file(contents / "_CodeSignature" / "CodeResources"));
  auto check = platform::verifyCode(TESSEL_BUNDLE_DIR, platform::identifierRequirement("app.tessel"),
                                    {.deep = true, .strict = true});
  EXPECT_EQ(check.verdict, platform::SignatureVerdict::valid) << check.detail;
}

TEST(BuiltBundle, CarriesTheProductionAgentDefinitionsAndTheSkillManifest) {
  auto contents = std::filesystem::path(TESSEL_BUNDLE_DIR) / "Contents";
  struct Expected {
    const char* label;
    const char* program;
    base::Json arguments;
  };
  // The two Core agents differ only in label and start the same launcher with the same arguments;
  // the tunnel uses that launcher with another command.
  const Expected agents[] = {
      {"app.tessel.core-v2",
       "Contents/Helpers/TesselServiceLauncher",
       {"TesselServiceLauncher", "service", "launch-core"}},
      {"app.tessel.core",
       "Contents/Helpers/TesselServiceLauncher",
       {"TesselServiceLauncher", "service", "launch-core"}},
      {"app.tessel.tunnel",
       "Contents/Helpers/TesselServiceLauncher",
       {"TesselServiceLauncher", "tunnel", "launch"}},
      {"app.tessel.menu-login", "Contents/Helpers/KestrelLoginHelper", {"KestrelLoginHelper"}},
  };
  for (const Expected& expected : agents) {
    // The file is found by its label, so a definition saved under another name fails here.
    auto definition = platform::readInfoPlist(contents / "Library" / "LaunchAgents" /
                                              (std::string(expected.label) + ".plist"));
    EXPECT_EQ(definition.value("Label", ""), expected.label);
    EXPECT_EQ(definition.value("BundleProgram", ""), expected.program) << expected.label;
    // Compares the whole argument list, so order and count matter; the first entry is the
    // program's bare name, not its path in the bundle.
    EXPECT_EQ(definition["ProgramArguments"], expected.arguments) << expected.label;
  }
  // symlink_status does not follow links, so a link in place of the manifest fails even if it
  // leads to a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(contents / "Resources" / "core-skills" / "manifest.json")));
}

}  // namespace
}  // namespace tessel
