#include "update/update_files.h"

#include <system_error>

namespace tessel::update {

namespace fs = std::filesystem;

fs::path handoffFile(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / "update-handoff.json";
}

fs::path updateLogFile(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / "update.log";
}

fs::path stagingRoot(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / "update" / "staging";
}

bool somethingAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace tessel::update
