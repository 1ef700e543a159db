#include "services/app_location.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <system_error>
#include <vector>

namespace tessel::services {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one lookup before giving up with ELOOP.
constexpr int kMaximumSymbolicLinks = 40;

std::string readLink(const fs::path& link) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) return {};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// `path` with every symbolic link among its existing components replaced by its target, and
// the components that do not exist kept as they stand, so a link into a folder that is not
// mounted still shows where it points. A loop of links leaves the path as given.
fs::path resolveLinksComponentwise(const fs::path& path) {
  std::deque<fs::path> pending(path.begin(), path.end());
  fs::path resolved;
  int links = 0;
  while (!pending.empty()) {
    fs::path component = std::move(pending.front());
    pending.pop_front();
    if (component == "/") {
      resolved = "/";
      continue;
    }
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / component;
    struct stat attributes {};
    if (::lstat(next.c_str(), &attributes) == 0 && S_ISLNK(attributes.st_mode)) {
      if (++links > kMaximumSymbolicLinks) return path;
      fs::path target = readLink(next);
      if (target.empty()) return path;
      std::vector<fs::path> parts(target.begin(), target.end());
      pending.insert(pending.begin(), parts.begin(), parts.end());
      continue;
    }
    resolved = std::move(next);
  }
  return resolved;
}

// The app bundle's path with its symbolic links resolved: realpath where the whole path
// exists, otherwise component by component.
fs::path resolvingSymlinks(const fs::path& path) {
  if (path.empty()) return path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    fs::path resolved(real);
    std::free(real);
    return resolved;
  }
  std::error_code ignored;
  fs::path absolute = fs::absolute(path, ignored);
  return resolveLinksComponentwise(absolute.empty() ? path : absolute);
}

}  // namespace

bool liesOnMountedVolume(const fs::path& appBundle) {
  std::string resolved = resolvingSymlinks(appBundle).string();
  while (resolved.size() > 1 && resolved.ends_with('/')) resolved.pop_back();
  return resolved == "/Volumes" || resolved.starts_with("/Volumes/");
}

}  // namespace tessel::services
