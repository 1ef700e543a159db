#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/running_applications.h"

namespace tessel::login_helper {

// The app bundle the helper opens, as read from its Info.plist.
struct HelperBundle {
  // The "<X>.app" folder.
  std::filesystem::path path;
  std::string bundleIdentifier;
  // CFBundleDisplayName when it is a string, else "App".
  std::string appName;
  bool operator==(const HelperBundle&) const = default;
};

// The path the loader started this program from (/proc/self/exe), read into a bounded buffer;
// none when it cannot be read or does not fit.
std::optional<std::filesystem::path> loaderExecutablePath();

// The executable's path with symbolic links resolved and its last three components
// ("KestrelLoginHelper", "Helpers", "Contents") dropped; none when the path does not resolve or
// the result's extension is not exactly "app".
std::optional<std::filesystem::path> appBundleOfHelper(const std::filesystem::path& executable);

// The bundle at `bundle` when its Contents/Info.plist reads and holds a string
// CFBundleIdentifier; none otherwise.
std::optional<HelperBundle> openHelperBundle(const std::filesystem::path& bundle);

// One pass of the helper for the program at `executable`; returns the exit status. Exits 1
// silently when no bundle is found, 0 when an app of the bundle's identifier runs, and
// otherwise starts `opener` with "-gj", the bundle path, "--args", "--background" and returns 0
// without waiting for it. When the opener cannot be started it writes
// "<appName> menu helper failed: <reason>\n" to `errors` and returns 1.
int runLoginHelper(const std::filesystem::path& executable, const std::string& opener,
                   const platform::RunningApplications& runningApplications,
                   std::ostream& errors);

// The whole program with `opener`: the loader's path, the live process scan and stderr.
int loginHelperMain(const std::string& opener);

}  // namespace tessel::login_helper
