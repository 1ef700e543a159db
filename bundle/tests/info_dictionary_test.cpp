/*
 * Builds Info.plist dictionaries in memory, without assembling a bundle. A valid production layout
 * is the common start: one test parses the resulting record and compares its version keys, the
 * other changes one field at a time and expects a refusal.
 */
#include "bundle/info_dictionary.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/deployment_metadata.h"
#include "tessel_build_config.h"

namespace tessel::bundle {
namespace {

// Sets only the fields these tests need. The commit of 40 zeros is well formed, so it passes the
// check that 39 or 41 digits fail.
BundleLayout productionLayout() {
  BundleLayout layout;
  layout.identity = config::DesktopProductIdentity::production();
  layout.version = "10.0.123";
  layout.sourceCommit = std::string(40, '0');
  layout.serverOrigin = TESSEL_PRODUCTION_SERVER_ORIGIN;
  return layout;
}

TEST(InfoDictionaryTest, ProductionRecordWithOneVersionEverywhere) {
  base::Json info = infoDictionary(productionLayout());
  auto record = config::TesselDeploymentMetadata::parse(info);
  EXPECT_EQ(record.environment, config::TesselDeploymentMetadata::Environment::production);
  EXPECT_EQ(record.displayName, "Tessel");
  EXPECT_EQ(record.productVersion, "10.0.123");
  EXPECT_EQ(info["CFBundleIdentifier"], "app.tessel");
  EXPECT_EQ(info["CFBundleExecutable"], "Tessel");
  // Four keys repeat one version; the parsed record alone would not show that the others agree
  // with it.
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion", "KestrelReleaseVersion",
                          "KestrelRuntimeVersion"}) {
    EXPECT_EQ(info[key], "10.0.123") << key;
  }
}

TEST(InfoDictionaryTest, RefusesWhatTheAppWouldRefuse) {
  auto renamed = config::DesktopProductIdentity::production();
  // Only the display name differs, so the identity as a whole must match a known one.
  renamed.displayName = "Tessel Beta";
  // std::function is needed because the first case captures the renamed identity.
  const std::pair<const char*, std::function<void(BundleLayout&)>> cases[] = {
      {"identity outside the two", [&](BundleLayout& s) { s.identity = renamed; }},
      {"version 1.4", [](BundleLayout& s) { s.version = "1.4"; }},
      {"version v1.4.2", [](BundleLayout& s) { s.version = "v1.4.2"; }},
      {"empty version", [](BundleLayout& s) { s.version = ""; }},
      {"39-digit commit", [](BundleLayout& s) { s.sourceCommit = std::string(39, 'a'); }},
      {"41-digit commit", [](BundleLayout& s) { s.sourceCommit = std::string(41, 'a'); }},
      {"upper-case commit", [](BundleLayout& s) { s.sourceCommit = std::string(40, 'A'); }},
  };
  for (const auto& [name, change] : cases) {
    // Starting again from a valid layout keeps the changes of one case out of the next.
    BundleLayout layout = productionLayout();
    change(layout);
    EXPECT_THROW(infoDictionary(layout), std::invalid_argument) << name;
  }
}

}  // namespace
}  // namespace tessel::bundle
