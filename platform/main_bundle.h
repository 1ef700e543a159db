#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/info_plist.h"

namespace tessel::platform {

// The bundle an executable lies in: "<X>.app/Contents/MacOS/<exe>" or
// "<X>.app/Contents/Helpers/<exe>" gives "<X>.app"; anything else gives none.
std::optional<std::filesystem::path> bundleContainingExecutable(
    const std::filesystem::path& executable);

// The app bundle the running program belongs to, and its Info.plist.
class MainBundle {
 public:
  virtual ~MainBundle() = default;
  // The "<X>.app" folder, or none when the program lies in no bundle.
  virtual std::optional<std::filesystem::path> bundlePath() const = 0;
  // The Info.plist as a JSON object, read afresh; an empty object when there is no bundle or
  // no Info.plist. Throws PlistError when the Info.plist is malformed.
  virtual base::Json infoDictionary() const = 0;

  // CFBundleIdentifier when it is a string. Throws PlistError as infoDictionary does.
  std::optional<std::string> bundleIdentifier() const;
  // "<bundle>/Contents/Resources", or none without a bundle.
  std::optional<std::filesystem::path> resourcesPath() const;
};

// The bundle at a given "<X>.app" folder; reads its Contents/Info.plist on each call.
std::shared_ptr<MainBundle> makeBundleAt(std::filesystem::path bundle);

// The bundle of the running executable (found through /proc/self/exe); without one, its
// bundlePath is none and its dictionary empty.
std::shared_ptr<MainBundle> makeLiveMainBundle();

// A bundle with a given path and dictionary, for tests.
class FixedMainBundle : public MainBundle {
 public:
  FixedMainBundle(std::optional<std::filesystem::path> bundlePath, base::Json infoDictionary)
      : bundlePath_(std::move(bundlePath)), infoDictionary_(std::move(infoDictionary)) {}
  std::optional<std::filesystem::path> bundlePath() const override { return bundlePath_; }
  base::Json infoDictionary() const override { return infoDictionary_; }

 private:
  std::optional<std::filesystem::path> bundlePath_;
  base::Json infoDictionary_;
};

}  // namespace tessel::platform
