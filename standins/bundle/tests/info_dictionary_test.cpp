/*
 * Checks the info dictionary from both sides: a valid production spec must give a record that the
 * app's own metadata parser reads back, and a spec with one bad field must be refused with an
 * exception. Both tests start from the same valid spec.
 */
#include "standins/bundle/info_dictionary.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/deployment_metadata.h"
#include "tessel_build_config.h"

namespace tessel::standins {
namespace {

// Leaves the destination and the helper folder at their defaults, because these tests build only
// the dictionary and assemble no bundle.
BundleSpec productionSpec() {
  BundleSpec spec;
  spec.identity = config::DesktopProductIdentity::production();
  spec.version = "10.0.123";
  spec.sourceCommit = std::string(40, '0');
  spec.serverOrigin = TESSEL_PRODUCTION_SERVER_ORIGIN;
  return spec;
}

TEST(InfoDictionaryTest, ProductionRecordWithOneVersionEverywhere) {
  base::Json info = infoDictionary(productionSpec());
  auto record = config::TesselDeploymentMetadata::parse(info);
  EXPECT_EQ(record.environment, config::TesselDeploymentMetadata::Environment::production);
  EXPECT_EQ(record.displayName, "Tessel");
  EXPECT_EQ(record.productVersion, "10.0.123");
  EXPECT_EQ(info["CFBundleIdentifier"], "app.tessel");
  EXPECT_EQ(info["CFBundleExecutable"], "Tessel");
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion", "KestrelReleaseVersion",
                          "KestrelRuntimeVersion"}) {
    EXPECT_EQ(info[key], "10.0.123") << key;
  }
}

TEST(InfoDictionaryTest, RefusesWhatTheAppWouldRefuse) {
  // Differs from the production identity in the display name alone, so a matching remainder must
  // not be enough to pass.
  auto renamed = config::DesktopProductIdentity::production();
  renamed.displayName = "Tessel Beta";
  const std::pair<const char*, std::function<void(BundleSpec&)>> cases[] = {
      {"identity outside the two", [&](BundleSpec& s) { s.identity = renamed; }},
      {"version 1.4", [](BundleSpec& s) { s.version = "1.4"; }},
      {"version v1.4.2", [](BundleSpec& s) { s.version = "v1.4.2"; }},
      {"empty version", [](BundleSpec& s) { s.version = ""; }},
      {"39-digit commit", [](BundleSpec& s) { s.sourceCommit = std::string(39, 'a'); }},
      {"41-digit commit", [](BundleSpec& s) { s.sourceCommit = std::string(41, 'a'); }},
      {"upper-case commit", [](BundleSpec& s) { s.sourceCommit = std::string(40, 'A'); }},
  };
  // Each case changes one field of a fresh valid spec, so nothing carries over from the case
  // before and the exception can only come from that change.
  for (const auto& [name, change] : cases) {
    BundleSpec spec = productionSpec();
    change(spec);
    EXPECT_THROW(infoDictionary(spec), std::invalid_argument) << name;
  }
}

}  // namespace
}  // namespace tessel::standins
