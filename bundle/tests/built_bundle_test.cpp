// Reads the bundle this build assembled, as the app reads its own at run time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "config/deployment_metadata.h"
#include "config/run_process.h"
#include "platform/main_bundle.h"
#include "tessel_build_config.h"

namespace tessel {
namespace {

std::string checkedOutCommit() {
  auto git = config::runProcess("/usr/bin/git", {"-C", TESSEL_SOURCE_DIR, "rev-parse", "--verify", "HEAD"});
  if (git.status != 0) return std::string(40, '0');
  return base::trimBlanksAndLineBreaks(git.output);
}

TEST(BuiltBundle, CarriesTheProductionDeploymentRecordOfThisCheckout) {
  auto bundle = platform::makeBundleAt(TESSEL_BUNDLE_DIR);
  auto metadata = config::TesselDeploymentMetadata::parse(bundle->infoDictionary());

  EXPECT_EQ(metadata.environment, config::TesselDeploymentMetadata::Environment::production);
  EXPECT_EQ(metadata.displayName, "Tessel");
  EXPECT_EQ(metadata.sourceCommit, checkedOutCommit());
  EXPECT_EQ(metadata.productVersion, TESSEL_PROJECT_VERSION);
  EXPECT_EQ(metadata.serverOrigin.text, TESSEL_PRODUCTION_SERVER_ORIGIN);
  EXPECT_EQ(bundle->infoDictionary().value("CFBundleExecutable", ""), "Tessel");
}

TEST(BuiltBundle, HoldsATranslationTableForEveryLanguage) {
  auto resources = std::filesystem::path(TESSEL_BUNDLE_DIR) / "Contents" / "Resources";
  for (const char* code : {"en", "zh-Hans", "zh-Hant", "ja", "ko"}) {
    auto table = resources / (std::string(code) + ".lproj") / "Localizable.strings";
    EXPECT_TRUE(std::filesystem::is_regular_file(table)) << table;
  }
}

}  // namespace
}  // namespace tessel
