/*
 * Finds a user's running applications by walking the process folder and narrowing each entry in
 * turn: a numeric name, the right owner, a readable "exe" link, an executable inside an
 * application bundle, and a matching identifier in that bundle's Info.plist. The cheap tests come
 * first, so a plist is read only for processes that passed them. Failures along the way drop the
 * entry instead of reaching the caller.
 */
#include "platform/running_applications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <system_error>

#include "platform/info_plist.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

std::optional<pid_t> processIdentifierOf(const std::string& name) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole name has to be a positive number: "123" gives 123, while "self", "12a" and "0" give
  // none.
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// CFBundleIdentifier of a bundle; none when its Info.plist is missing, unreadable or lacks it.
std::optional<std::string> identifierOfBundle(const fs::path& bundle) {
  try {
    base::Json info = readInfoPlist(bundle / "Contents" / "Info.plist");
    auto found = info.find("CFBundleIdentifier");
    if (found == info.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } catch (const std::exception&) {
    // Another user's or a half-written bundle is simply not the application asked for.
    return std::nullopt;
  }
}

}  // namespace

fs::path applicationBundleOfExecutable(const fs::path& executable) {
  fs::path normal = executable.lexically_normal();
  // A trailing slash leaves no file name, so "X.app/Contents/MacOS/" is turned away here.
  if (!normal.has_filename()) return {};
  fs::path macOS = normal.parent_path();
  if (macOS.filename() != "MacOS") return {};
  fs::path contents = macOS.parent_path();
  if (contents.filename() != "Contents") return {};
  fs::path bundle = contents.parent_path();
  if (bundle.extension() != ".app") return {};
  return bundle;
}

std::vector<RunningApplication> ProcessScanRunningApplications::
    runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) const {
  std::vector<RunningApplication> found;
  // Remembers the outcome per bundle for this one call, failures included, so several processes of
  // a bundle cost a single plist read.
  std::map<fs::path, std::optional<std::string>> identifiers;
  uid_t user = ::getuid();
  std::error_code error;
  fs::directory_iterator entries(procRoot_, error);
  if (error) return found;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::optional<pid_t> pid = processIdentifierOf(entries->path().filename().string());
    if (!pid) continue;
    struct stat owner{};
    if (::stat(entries->path().c_str(), &owner) != 0 || owner.st_uid != user) continue;
    // A process that ended since the listing, or whose executable is hidden, is skipped.
    std::error_code linkError;
    fs::path executable = fs::read_symlink(entries->path() / "exe", linkError);
    if (linkError) continue;
    fs::path bundle = applicationBundleOfExecutable(executable);
    if (bundle.empty()) continue;
    auto known = identifiers.find(bundle);
    if (known == identifiers.end()) {
      known = identifiers.emplace(bundle, identifierOfBundle(bundle)).first;
    }
    // An optional without a value equals no string, so bundles without a readable identifier fall
    // out here.
    if (known->second == bundleIdentifier) found.push_back({*pid, bundle});
  }
  std::sort(found.begin(), found.end(),
            [](const RunningApplication& a, const RunningApplication& b) {
              return a.processIdentifier < b.processIdentifier;
            });
  return found;
}

}  // namespace tessel::platform
