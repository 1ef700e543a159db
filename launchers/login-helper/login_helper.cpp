#include "launchers/login-helper/login_helper.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "launchers/login-helper/messages.h"
#include "platform/info_plist.h"
#include "platform/spawn_attributes.h"

extern char** environ;

namespace tessel::login_helper {
namespace {

namespace fs = std::filesystem;
using platform::SpawnAttributes;

// Starts the opener without waiting for it; returns 0 or the start's errno. The opener leads a
// process group of its own, as the platform's child processes do: launchd ends what is left in
// the job's group once the helper exits, and the opener must outlive the helper.
int startOpener(const std::string& opener, const fs::path& bundle) {
  std::vector<std::string> arguments = {opener, "-gj", bundle.string(), "--args", "--background"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  SpawnAttributes attributes;
  if (int error = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP)) {
    return error;
  }
  if (int error = ::posix_spawnattr_setpgroup(attributes.get(), 0)) return error;
  pid_t pid = 0;
  return ::posix_spawn(&pid, opener.c_str(), nullptr, attributes.get(), argv.data(), environ);
}

}  // namespace

std::optional<fs::path> loaderExecutablePath() {
  // Zero-filled so the text is terminated; a result that fills the buffer may be cut short.
  std::array<char, PATH_MAX> buffer{};
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<fs::path> appBundleOfHelper(const fs::path& executable) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(executable.c_str(), nullptr),
                                                    &::free);
  if (!resolved) return std::nullopt;
  fs::path bundle = fs::path(resolved.get()).parent_path().parent_path().parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

std::optional<HelperBundle> openHelperBundle(const fs::path& bundle) {
  base::Json info;
  try {
    info = platform::readInfoPlist(bundle / "Contents" / "Info.plist");
  } catch (const platform::PlistError&) {
    return std::nullopt;
  }
  auto identifier = info.find("CFBundleIdentifier");
  if (identifier == info.end() || !identifier->is_string()) return std::nullopt;
  auto displayName = info.find("CFBundleDisplayName");
  std::string appName = displayName != info.end() && displayName->is_string()
                            ? displayName->get<std::string>()
                            : kDefaultAppName;
  return HelperBundle{bundle, identifier->get<std::string>(), appName};
}

int runLoginHelper(const fs::path& executable, const std::string& opener,
                   const platform::RunningApplications& runningApplications,
                   std::ostream& errors) {
  std::optional<fs::path> bundlePath = appBundleOfHelper(executable);
  if (!bundlePath) return 1;
  std::optional<HelperBundle> bundle = openHelperBundle(*bundlePath);
  if (!bundle) return 1;
  if (!runningApplications.runningApplicationsWithBundleIdentifier(bundle->bundleIdentifier)
           .empty()) {
    return 0;
  }
  if (int error = startOpener(opener, bundle->path); error != 0) {
    // One piece, so an unbuffered stream writes the line at once.
    errors << (bundle->appName + kMenuHelperFailed + std::generic_category().message(error) + "\n")
           << std::flush;
    return 1;
  }
  return 0;
}

int loginHelperMain(const std::string& opener) {
  std::optional<fs::path> executable = loaderExecutablePath();
  if (!executable) return 1;
  return runLoginHelper(*executable, opener, platform::ProcessScanRunningApplications(),
                        std::cerr);
}

}  // namespace tessel::login_helper
