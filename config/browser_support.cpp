/*
 * Runs a file test over a fixed list of browser paths and returns the first that passes. The
 * overload without arguments supplies the real test and home folder; the other takes both from its
 * caller.
 */
#include "config/browser_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "config/runtime_context.h"

namespace tessel::config::BrowserSupportController {
namespace {

constexpr std::array<const char*, 3> kBrowserExecutables = {
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "/Applications/Chromium.app/Contents/MacOS/Chromium",
    "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
};

// Joined as text because systemPath is absolute, and path's operator/ would discard the home
// folder.
std::filesystem::path underHome(const std::filesystem::path& home, const char* systemPath) {
  std::string prefix = home.string();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix + systemPath;
}

}  // namespace

std::optional<std::filesystem::path> detectExecutable(const ExecutableTest& isExecutable,
                                                      const std::filesystem::path& home) {
  for (const char* systemPath : kBrowserExecutables) {
    // Browser order outranks location: Chrome under home is returned before Chromium in
    // /Applications.
    for (std::filesystem::path candidate :
         {std::filesystem::path(systemPath), underHome(home, systemPath)}) {
      if (isExecutable(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat status;
  // The regular-file check is needed because a directory can pass X_OK as well.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> detectExecutable() {
  return detectExecutable(isExecutableFile, currentHomeFolder());
}

}  // namespace tessel::config::BrowserSupportController
