/*
 * Builds the three paths by joining fixed names to the application support directory; nothing here
 * creates, checks or reads what lies at them.
 */
#include "update/update_files.h"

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

}  // namespace tessel::update
