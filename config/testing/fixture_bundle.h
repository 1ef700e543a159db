#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/localization_table.h"
#include "platform/main_bundle.h"

namespace tessel::config::testing {

// Which of the two products a fixture bundle is.
enum class FixtureIdentity { production, test };

// How a fixture bundle differs from a plain valid one.
struct FixtureBundleOptions {
  // Members laid over the deployment record in Info.plist; a null value removes the key.
  base::Json extraInfo = base::Json::object();
  // Language codes whose table folder is left out.
  std::vector<std::string> omittedLanguages{};
  // Language codes whose table folder is written in lower case ("zh-hans.lproj").
  std::vector<std::string> lowerCaseLanguages{};
  // Entries added to (or replacing entries of) a language's table, by language code.
  std::map<std::string, LocalizationTable> extraEntries{};
};

// An app bundle laid out on disk for tests: "<root>/Tessel.app" or "<root>/Tessel Test.app"
// with Contents/Info.plist holding a valid deployment record of its identity and
// Contents/Resources/<code>.lproj/Localizable.strings copied from the source tables.
class FixtureBundle {
 public:
  // Writes the bundle under `root` (which must exist) and returns it.
  static FixtureBundle create(const std::filesystem::path& root, FixtureIdentity identity,
                              const FixtureBundleOptions& options = {});

  // A valid Info dictionary of `identity`: TesselDeployEnvironment, CFBundleIdentifier,
  // CFBundleDisplayName, TesselSourceCommit, TesselServerOrigin, CFBundleShortVersionString.
  static base::Json deploymentRecord(FixtureIdentity identity);

  // The "<X>.app" folder.
  const std::filesystem::path& path() const { return path_; }
  // Contents/Resources.
  std::filesystem::path resourcesPath() const;
  // Contents/Info.plist.
  std::filesystem::path infoPlistPath() const;
  // The live bundle reader at this bundle's path (reads Info.plist on each call).
  std::shared_ptr<platform::MainBundle> mainBundle() const;

 private:
  explicit FixtureBundle(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace tessel::config::testing
