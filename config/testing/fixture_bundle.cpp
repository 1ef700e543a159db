/*
 * Lays out an app bundle on disk for tests. The create method picks the folder name from the
 * identity, lays the extra members over the deployment record, writes Info.plist and then one
 * table folder per language that is not omitted. The returned object keeps just the bundle's path,
 * from which the other paths and the bundle reader are derived. Earlier files are overwritten but
 * not removed, so reusing a root can leave behind the table of a language that is now omitted.
 */
#include "config/testing/fixture_bundle.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "base/text.h"
#include "config/deployment_metadata.h"
#include "config/tessel_localization.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/plist_writer.h"

namespace tessel::config::testing {
namespace {

bool listed(const std::vector<std::string>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void writeTextFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
  // A failed open leaves the stream in a failed state too, so this check after the flush covers
  // opening, writing and flushing.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
}

void writeTables(const std::filesystem::path& resources, const FixtureBundleOptions& options) {
  // Made before the loop so that the folder exists even when every language is omitted.
  std::filesystem::create_directories(resources);
  for (TesselLanguage language : allTesselLanguages()) {
    std::string code(rawValue(language));
    // Skipping here also means that extra entries given for an omitted language have no effect.
    if (listed(options.omittedLanguages, code)) continue;
    LocalizationTable table = readSourceTable(language);
    // The options are matched by the exact code, so entries filed under "zh-hans" would not be
    // found.
    if (auto extra = options.extraEntries.find(code); extra != options.extraEntries.end()) {
      for (const auto& [key, value] : extra->second) table[key] = value;
    }
    // Only the folder name changes case: "zh-Hans" becomes zh-hans.lproj, the second name that
    // TesselLocalization tries.
    std::string folder =
        listed(options.lowerCaseLanguages, code) ? base::asciiLowercased(code) : code;
    writeTextFile(resources / (folder + ".lproj") / kLocalizationTableFileName,
                  writeLocalizationTable(table));
  }
}

}  // namespace

base::Json FixtureBundle::deploymentRecord(FixtureIdentity identity) {
  bool production = identity == FixtureIdentity::production;
  // The environment word and the server origin both derive from this one value, so they agree
  // within a record.
  auto environment = production ? TesselDeploymentMetadata::Environment::production
                                : TesselDeploymentMetadata::Environment::test;
  return {
      {"TesselDeployEnvironment", std::string(rawValue(environment))},
      {"CFBundleIdentifier", production ? "app.tessel" : "app.tessel.test"},
      {"CFBundleDisplayName", production ? "Tessel" : "Tessel Test"},
      {"TesselSourceCommit", "0123456789abcdef0123456789abcdef01234567"},
      {"TesselServerOrigin", std::string(expectedServerOrigin(environment))},
      {"CFBundleShortVersionString", "1.4.2"},
  };
}

FixtureBundle FixtureBundle::create(const std::filesystem::path& root, FixtureIdentity identity,
                                    const FixtureBundleOptions& options) {
  FixtureBundle bundle(
      root / (identity == FixtureIdentity::production ? "Tessel.app" : "Tessel Test.app"));
  base::Json info = deploymentRecord(identity);
  for (const auto& [key, value] : options.extraInfo.items()) {
    // Null marks a removal and is not written: {"TesselSourceCommit": null} yields an Info.plist
    // without that key.
    if (value.is_null()) {
      info.erase(key);
    } else {
      info[key] = value;
    }
  }
  writePlistFile(bundle.infoPlistPath(), info);
  writeTables(bundle.resourcesPath(), options);
  return bundle;
}

std::filesystem::path FixtureBundle::resourcesPath() const {
  return path_ / "Contents" / "Resources";
}

std::filesystem::path FixtureBundle::infoPlistPath() const {
  return path_ / "Contents" / "Info.plist";
}

std::shared_ptr<platform::MainBundle> FixtureBundle::mainBundle() const {
  return platform::makeBundleAt(path_);
}

}  // namespace tessel::config::testing
